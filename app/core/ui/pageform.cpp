/*
 * Keeps the main window and page index, and registers the page unless the index is negative.
 */
#include "ui/pageform.h"

namespace corvane {

TPageForm::TPageForm(MainFrmCalls& main, int pageState, QWidget* parent)
    : QWidget(parent), main_(main), pageState_(pageState) {
    if (pageState_ >= 0)
        main_.RegisterPage(pageState_, this);
}

TPageForm::~TPageForm() = default;

} // namespace corvane
