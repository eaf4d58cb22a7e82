// What the find page, the patient page and the journal share: the data module, the pictures of
// `tcds_` and the rescaling of a page to the main window's size.
#pragma once

#include <QColor>
#include <QPixmap>
#include <cstdint>

class QLabel;
class QWidget;

namespace corvane {

class Tdm;

// The program's data module; std::logic_error when it is not created.
Tdm& PatientData();
// A Windows colour value (0x00BBGGRR) as Qt shows it.
QColor ColourOf(std::int32_t bgr);
// The PNG picture (clientidno, graphicIDNo) of `tcds_`; a null pixmap when there is none or it
// is not a picture.
QPixmap PicturePng(std::int32_t clientId, std::int32_t graphic);
// Shows the picture fitted into the label (keeping its proportions), or clears the label.
void FitPicture(QLabel* box, const QPixmap& picture);
// Scales the page's controls from the factors it has (vertical, horizontal) to those of the
// main window's present size, by the ratios rounded to two decimals, and keeps the new ones.
void RescalePage(QWidget* page, double& vertical, double& horizontal);

} // namespace corvane
