// The wait window `Twaitfrm` that the fitting session shows during long device operations:
// caption and text LabelText(471), borderless, on top. Closing deletes it; deleting clears
// the reference, so the next use creates it again.
//
//   Twaitfrm::Use(mainWindow).show();   // created when it does not exist
//   ... the long operation ...
//   Twaitfrm::CloseIfOpen();
//
// Controls by objectName: the text "lbl_wait".
#pragma once

#include <QDialog>

class QLabel;

namespace corvane {

class Twaitfrm : public QDialog {
    Q_OBJECT

public:
    explicit Twaitfrm(QWidget* parent = nullptr);
    ~Twaitfrm() override;

    // The wait window while it exists, else nullptr.
    static Twaitfrm* Instance();
    // The wait window, created (with parent) when it does not exist.
    static Twaitfrm& Use(QWidget* parent = nullptr);
    // Closes (and so deletes) the wait window when it exists.
    static void CloseIfOpen();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* lbl_wait_ = nullptr;
};

} // namespace corvane
