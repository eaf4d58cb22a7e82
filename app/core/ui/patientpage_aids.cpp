#include "ui/patientpage_aids.h"

#include <QLabel>
#include <QLayout>
#include <QWidget>
#include <stdexcept>

#include "datamodule.h"
#include "ui/uiutilities.h"
#include "utilities.h"

namespace corvane {

Tdm& PatientData() {
    Tdm* dm = Tdm::Instance();
    if (!dm)
        throw std::logic_error("the data module is not created");
    return *dm;
}

QPixmap PicturePng(std::int32_t clientId, std::int32_t graphic) {
    Tdm* dm = Tdm::Instance();
    if (!dm || !dm->tcds_.Active())
        return {};
    dataset::Dataset pictures("pagepictures_");
    pictures.CloneCursor(dm->tcds_);
    pictures.SetIndexFieldNames("clientidno;graphicIDNo");
    if (!pictures.FindKey({clientId, graphic}))
        return {};
    const dataset::Bytes bytes = pictures.FieldByName("image").AsBytes();
    QPixmap pm;
    if (bytes.empty() || !pm.loadFromData(bytes.data(), static_cast<unsigned>(bytes.size()), "PNG"))
        return {};
    return pm;
}

std::string ProductNames(const SideSelection& choice) {
    if (choice[selModel] == 0)
        return {};
    Tdm& dm = PatientData();
    const std::string index = dm.tsitem_.IndexFieldNames();
    std::string text;
    const std::int32_t types[] = {itModel, itTechnology, itCircuit};
    const int elements[] = {selModel, selTechnology, selCircuit};
    for (int i = 0; i < 3; ++i) {
        const std::string part = dm.ItemName(types[i], choice[elements[i]]);
        if (!part.empty())
            text += (text.empty() ? "" : " ") + part;
    }
    dm.tsitem_.SetIndexFieldNames(index);
    return text;
}

void FitPicture(QLabel* box, const QPixmap& picture) {
    if (!box)
        return;
    if (picture.isNull() || box->width() <= 0 || box->height() <= 0) {
        box->clear();
        return;
    }
    box->setPixmap(picture.scaled(box->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void RescalePage(QWidget* page, double& vertical, double& horizontal) {
    QWidget* window = page->window();
    QWidget* sideBar = window->findChild<QWidget*>("pnl_sidebar");
    const bool sideBarVisible = sideBar && sideBar->isVisibleTo(window);
    const ScaleFactors now = ScreenScaleFactors(window, sideBarVisible);
    if (vertical <= 0 || horizontal <= 0)
        return;
    // From the page as it was made, not from its last scaling: scaling by the rounded ratios
    // of one size to the next drifts, and fonts scaled up and down again do not come back.
    ScaleControlsTo(page, now.Horizontal, now.Vertical, sideBarVisible);
    vertical = now.Vertical;
    horizontal = now.Horizontal;
    // The pages place their controls by layouts: these take the scaled fonts and put the
    // controls back inside the page.
    QList<QWidget*> widgets = page->findChildren<QWidget*>();
    widgets.prepend(page);
    for (QWidget* w : widgets)
        if (w->layout())
            w->layout()->invalidate();
    for (QWidget* w : widgets)
        if (w->layout())
            w->layout()->activate();
}

} // namespace corvane
