// What the find page, the patient page, the journal and the counselling page share: the data
// module, the pictures of `tcds_`, the product names of a side's choice and the rescaling of a
// page to the main window's size.
#pragma once

#include <QPixmap>
#include <cstdint>
#include <string>

#include "session_record.h"

class QLabel;
class QWidget;

namespace corvane {

class Tdm;

// The program's data module; std::logic_error when it is not created.
Tdm& PatientData();
// The PNG picture (clientidno, graphicIDNo) of `tcds_`; a null pixmap when there is none or it
// is not a picture.
QPixmap PicturePng(std::int32_t clientId, std::int32_t graphic);
// The names of the side's model, technology and circuit, one space apart, those without a name
// left out; empty without a model. The item table `tsitem_` keeps its index.
std::string ProductNames(const SideSelection& choice);
// Shows the picture fitted into the label (keeping its proportions), or clears the label.
void FitPicture(QLabel* box, const QPixmap& picture);
// Scales the page's controls to the factors of the main window's present size (from the
// controls as the page made them) and keeps the new factors in vertical and horizontal.
void RescalePage(QWidget* page, double& vertical, double& horizontal);

} // namespace corvane
