// The new device order page `TOrderFrm` (PageState 2): for each ear the instrument of the
// session's side selection (model, technology, circuit, colour) and the build options the
// relation table offers for it, and the options of the whole order (rush service, contact,
// supplies, engraving).
//
// The page works on one side at a time (the current side, 1 right, 0 left), switched by the
// main window's right and left buttons. Per-side groups are filled from `tsitemrelation_`
// under a chain of master items that starts at the side's model; volume control option, flex
// tip, wax control and wind option hang off other choices. Every choice is an option row of
// `twoitem_`: per-side rows with side 1 right and 0 left, whole-order rows with side 2.
//
// Controls by objectName: groups `rg_vc`, `rg_vcopt`, `rg_vent`, `rg_flextip`, `rg_fpcolor`,
// `rg_wax`, `rg_wind`, `rg_batt`, `rg_removal`, `rg_locks`, `rg_shellopt`, `rg_warranty`,
// `rg_rush`, `rg_contact`; ticks `rb_omni`, `cb_inputTC`, `cb_inputDM`, `cb_inputADM`,
// `cb_okbatt`, `cb_boxes`, `cb_mail`, `cb_engrave`; the engraving `ed_engrave`; the side title
// `lbl_title` on `pnl_title`.
#pragma once

#include <QFrame>
#include <QRadioButton>
#include <array>
#include <memory>
#include <vector>

#include "orderpages.h"

namespace corvane {

class TOrderFrm : public TWorkOrderPage {
    Q_OBJECT

public:
    TOrderFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state = Program());
    ~TOrderFrm() override;

    void FormShow() override;
    void ClearForm() override;
    void StoreEntries() override;

    // New order: the session's own side selection back, a new numbered work order and every
    // side with a model stored, the current side last.
    void btn_addClick();
    // Side switch (from the main window's right and left buttons).
    void btn_RClick();
    void btn_LClick();
    // Copies the current side's option rows to the other side and shows it.
    void btn_copyClick();

    // The group click handling of the fourteen groups.
    void rg_Click(TOptionGroup* group);
    // A click on an input or battery tick.
    void InputClick(QCheckBox* tick);
    // The edit question of the order page (it may start a session first); every input of the
    // page asks it.
    bool OrderEditQuestion();
    bool ed_Change() override { return OrderEditQuestion(); }

    // "Model: ... - Technology: ...", LF CR, "Circuit: ... - Colour: ...".
    std::string SideTitle(int side);
    void LoadSideOptions();
    void StoreSideChoices();
    // Deletes the current side's row of an option type (only while editing).
    void DeleteSideOption(int itemType);

    int CurrentSide() const { return side_; }
    // The session's own side selection: the one shown with the copy kept aside put back.
    SideSelectionArray SessionSelection() const;
    // The session's own selection kept aside while an order is shown (types 1, 2, 3, 9).
    const std::array<std::array<std::uint16_t, 4>, 2>& PageCopy() const { return copy_; }

    TOptionGroup* rg_vc = nullptr;
    TOptionGroup* rg_vcopt = nullptr;
    TOptionGroup* rg_vent = nullptr;
    TOptionGroup* rg_flextip = nullptr;
    TOptionGroup* rg_fpcolor = nullptr;
    TOptionGroup* rg_wax = nullptr;
    TOptionGroup* rg_wind = nullptr;
    TOptionGroup* rg_batt = nullptr;
    TOptionGroup* rg_removal = nullptr;
    TOptionGroup* rg_locks = nullptr;
    TOptionGroup* rg_shellopt = nullptr;
    TOptionGroup* rg_warranty = nullptr;
    TOptionGroup* rg_rush = nullptr;
    QRadioButton* rb_omni = nullptr;
    QCheckBox* cb_inputTC = nullptr;
    QCheckBox* cb_inputDM = nullptr;
    QCheckBox* cb_inputADM = nullptr;
    QCheckBox* cb_okbatt = nullptr;
    QCheckBox* cb_engrave = nullptr;
    QLineEdit* ed_engrave = nullptr;
    QFrame* pnl_title = nullptr;
    QLabel* lbl_title = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The main window's copy button in the middle of its top panel, the right and left buttons
    // beside it and the set-up button 100 pixels right of the left one.
    void CentreSideButtons();
    void ShowCopyImage();

    struct Chain {
        std::array<std::int32_t, 8> pairs{}; // (type, item) x 4, unused pairs 0
    };
    void SwitchSide(int side);
    void ApplySideSkin();
    int TypeOf(const TOptionGroup* group) const;
    int SideOf(const TOptionGroup* group) const;
    Chain ModelChain(int with) const;
    void FillRelationGroup(TOptionGroup* group, const Chain& chain, int detailType);
    void FillItemGroup(TOptionGroup* group, int itemType);
    // The entries of a relation chain's active rows of a detail type, in sort order, as (name,
    // detail item).
    std::vector<std::pair<QString, std::int32_t>> RelationRows(const Chain& chain, int detailType);
    void SelectStored(TOptionGroup* group, int itemType, int side);
    void FillWind();
    void RefillDependent(TOptionGroup* group, const Chain& chain, int detailType);
    bool HasItem(int side, int type, int item);
    std::uint16_t Sel(int side, int element) const;

    int side_ = kSideRight;
    bool adding_ = false;
    bool copied_ = false; // copy_ holds the session's selection (FormShow has run)
    // What the page put into the session's selection; an element that no longer holds it was
    // set by someone else (a session loaded) and is the session's own.
    std::array<std::array<std::uint16_t, 4>, 2> written_{};
    void PutBackSessionSelection(SideSelectionArray& selection) const;
    std::array<std::array<std::uint16_t, 4>, 2> copy_{};
    std::unique_ptr<dataset::Dataset> relations_;
    std::unique_ptr<dataset::Dataset> items_;
};

} // namespace corvane
