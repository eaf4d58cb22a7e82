// The in-situ page of the Quenta screens and the stimulus tone sequences.
//
// The in-situ values (channels 3-8, 50 to 120 dB) are shown as the points of the in-situ chart,
// the value labels and the channel bars (position 120 - value). A tone sequence plays the
// selected in-situ points, by channel upwards (Stimulate, Play Up) or downwards (Play Down),
// each at its value for a second with half a second between.
#include <QApplication>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "com/errorinfo.h"
#include "device_session.h"
#include "fitting_charts.h"
#include "fittingfrm.h"
#include "localise.h"
#include "modules/stimulus/stimulus_module.h"
#include "prediction.h"
#include "quenta_screens.h"
#include "sdk_access.h"

namespace corvane {

namespace {

// The frequency of each channel, in Hz.
constexpr int kChannelHz[kPredictionChannels] = {125,  250,  500,  750,  1000,
                                                 1500, 2000, 3000, 4000, 6000};
// The limits match the 0 to 70 range that VerticalBar gives the bars: position 0 is 120 and
// position 70 is 50. Changing a limit means changing that range and the literal 120 in LoadInsitu
// too.
constexpr int kInsituTop = 120;
constexpr int kInsituBottom = 50;

int Whole(double v) {
    return static_cast<int>(std::nearbyint(v));
}

} // namespace

// Ticking copies the line's points into the dots. Unticking clears the dots first, so the
// cb_singleptClick that runs for each box finds nothing left to delete.
void TQuentaScreenBase::cb_insituallClick() {
    if (!monaural_) {
        SelectSide();
        SessionChanged();
    }
    // cb_singleptClick unticks the all-box under the busy flag and the toggle lands here. Without
    // this return, unticking channel 5 alone would wipe the dots of the other channels too.
    if (Busy())
        return;
    charts::Series& dots = Dots(qpInsitu);
    if (cb_insituall_->isChecked()) {
        if (DeviceSession* device = Device())
            CopySeriesPoints(*device, dots, Line(qpInsitu), this);
    } else {
        dots.Clear();
        for (int c = kFirstInsituChannel; c <= kLastInsituChannel; ++c) {
            QCheckBox* box = cb_[static_cast<std::size_t>(c)];
            // Its own visibility (an open vent hides channels 3 and 4), shown page or not.
            if (!box->isHidden() && box->isChecked())
                box->setChecked(false);
        }
    }
    UpdateStimulusButtons();
}

void TQuentaScreenBase::cb_singleptClick(int channel) {
    if (!monaural_) {
        SelectSide();
        SessionChanged();
    }
    if (Busy())
        return;
    DeviceSession* device = Device();
    charts::Series& dots = Dots(qpInsitu);
    charts::Series& line = Line(qpInsitu);
    const bool ticked = Ticked(qpInsitu, channel);
    const int at = dots.IndexOfX(channel);
    // A point routine that ticks the box keeps the dots itself.
    if (!device || !device->QuentaScreens.PointSelecting) {
        // The new dot takes its value from the line. A channel the line does not hold, such as 3
        // or 4 with an open vent, gets no dot.
        if (ticked && at < 0) {
            if (const int p = line.IndexOfX(channel); p >= 0)
                dots.Add(channel, line.Points()[static_cast<std::size_t>(p)].Y);
        } else if (!ticked && at >= 0) {
            dots.Delete(at);
        }
    }
    SetBusy(true);
    // A single toggle clears the all-box even when it completes the set; busy stops
    // cb_insituallClick from reading that as a user's untick.
    cb_insituall_->setChecked(false);
    SetBusy(false);
    UpdateStimulusButtons();
}

// Ticking the box runs cb_singleptClick, which adds the dot, so the channel belongs to the
// selection before its bar moves. A box already ticked emits nothing and stays as it is.
void TQuentaScreenBase::sld_isMouseDown(int channel) {
    TargetBox(qpInsitu, channel)->setChecked(true);
    if (!monaural_) {
        SelectSide();
        SessionChanged();
    }
}

// Runs for the user's moves and for every setValue that changes a bar, so the checks below
// separate the two. A user's move updates the dot, the line and the prediction together.
void TQuentaScreenBase::sld_isChange(int channel) {
    if (!monaural_) {
        SelectSide();
        SessionChanged();
    }
    QScrollBar* bar = InsituBar(channel);
    const auto i = static_cast<std::size_t>(channel);
    // During a tone sequence the bar springs back. The setValue re-enters this handler once, finds
    // the position already right and emits nothing more.
    if (running_) {
        bar->setValue(startPositions_[i]);
        return;
    }
    const int v = kInsituTop - bar->value();
    // The label is set before the busy check, so a bar moved by LoadInsitu or by the group bar
    // still shows its value.
    lbl_[i]->setText(QString::number(v));
    if (Busy())
        return;
    DeviceSession* device = Device();
    if (!device)
        return;
    charts::Series& dots = Dots(qpInsitu);
    charts::Series& line = Line(qpInsitu);
    if (const int at = dots.IndexOfX(channel); at >= 0)
        dots.SetY(at, v);
    else
        dots.Add(channel, v);
    if (const int at = line.IndexOfX(channel); at >= 0)
        line.SetY(at, v);
    // LoadInsitu redraws from this array, so a value left out here would be lost at the next load.
    device->Prediction().InsituPrediction.at(static_cast<std::size_t>(Side())).at(i) =
        static_cast<float>(v);
    // The group bar stands at the mean of the channel bars shown.
    int sum = 0;
    int n = 0;
    // The mean covers the bars in use: positions 40, 40, 40, 40, 40 and 46 give 246 / 6 = 41. With
    // an open vent the count starts at channel 5 and n is 4.
    for (int c = FirstInsituChannel(); c <= kLastInsituChannel; ++c) {
        sum += sld_is_[static_cast<std::size_t>(c)]->value();
        ++n;
    }
    // The busy flag keeps sld_insituAllChange from taking the new mean for a group move and
    // shifting the selected channels again.
    SetBusy(true);
    insituAllReference_ = Whole(static_cast<double>(sum) / std::max(n, 1));
    sld_insituAll_->setValue(insituAllReference_);
    SetBusy(false);
    SessionChanged();
    UpdateStimulusButtons();
}

// Notes where the group bar stands at the press, since sld_insituAllChange moves the points by the
// distance from that reference. With nothing selected, the whole set is selected first.
void TQuentaScreenBase::sld_insituAllMouseDown() {
    if (Busy())
        return;
    insituAllReference_ = sld_insituAll_->value();
    if (Dots(qpInsitu).Count() == 0) {
        // An all-box that is already ticked emits nothing on setChecked, so its handler is called
        // directly to refill the dots.
        if (cb_insituall_->isChecked())
            cb_insituallClick();
        else
            cb_insituall_->setChecked(true);
    }
    if (!monaural_) {
        SelectSide();
        SessionChanged();
    }
}

void TQuentaScreenBase::sld_insituAllChange() {
    if (!monaural_) {
        SelectSide();
        SessionChanged();
    }
    if (Program().ScreenLoading)
        return;
    if (running_) {
        sld_insituAll_->setValue(insituAllReference_);
        return;
    }
    if (Busy())
        return;
    // Upwards (a smaller position) is louder.
    const int d = insituAllReference_ - sld_insituAll_->value();
    if (d == 0)
        return;
    DeviceSession* device = Device();
    charts::Series& dots = Dots(qpInsitu);
    SetBusy(true);
    // With nothing to move, the reference still follows the bar; otherwise the next move would
    // include this distance as well.
    if (dots.Count() == 0 || !device) {
        SetBusy(false);
        SessionChanged();
        insituAllReference_ = sld_insituAll_->value();
        return;
    }
    try {
        charts::Series& line = Line(qpInsitu);
        auto& insitu = device->Prediction().InsituPrediction.at(static_cast<std::size_t>(Side()));
        for (int k = 0; k < dots.Count(); ++k) {
            const charts::SeriesPoint dot = dots.Points()[static_cast<std::size_t>(k)];
            const int c = Whole(dot.X);
            const int at = line.IndexOfX(c);
            if (at < 0 || c < kFirstInsituChannel || c > kLastInsituChannel)
                continue;
            const double v = line.Points()[static_cast<std::size_t>(at)].Y;
            // Each channel is held to 50 to 120 by itself: with d = 5 a value of 118 moves by 2
            // and one of 100 by 5. Moving back by 5 then gives 115 and 100, so the difference
            // between them has shrunk.
            double a = d;
            if (v + d > kInsituTop)
                a = kInsituTop - v;
            else if (v + d < kInsituBottom)
                a = kInsituBottom - v;
            if (a == 0)
                continue;
            dots.SetY(k, Whole(dot.Y + a));
            const int value = Whole(v + a);
            line.SetY(at, value);
            insitu.at(static_cast<std::size_t>(c)) = static_cast<float>(value);
            // This fires sld_isChange, which under the busy flag refreshes the label and returns.
            sld_is_[static_cast<std::size_t>(c)]->setValue(kInsituTop - value);
        }
    } catch (...) {
        SetBusy(false);
        throw;
    }
    SetBusy(false);
    SessionChanged();
    insituAllReference_ = sld_insituAll_->value();
}

// Ends a bar move: the targets are predicted anew from the changed values and the undo snapshot
// comes last, so it holds the finished state. The monaural screen reloads its targets at once
// because they stand beside the in-situ page; the binaural one does so in pg_ctrlChange.
void TQuentaScreenBase::sld_insituMouseUp() {
    DeviceSession* device = Device();
    if (!device || running_)
        return;
    const int side = Side();
    PredictTargets();
    if (monaural_)
        LoadValues(1);
    device->Prediction().ApplyOpenVentToInsitu(side);
    device->Prediction().PredictionToParameters(side);
    device->PushUndoSnapshot(side);
}

// One selected point enables Stimulate, two or more enable the play buttons, none disables the
// three. Away from the binaural in-situ page nothing is updated; pg_ctrlChange calls this again on
// entering it.
void TQuentaScreenBase::UpdateStimulusButtons() {
    if (Program().DeviceKind.at(static_cast<std::size_t>(Side())) == dkNone)
        return;
    if (!monaural_ && pg_ctrl_->currentWidget() != tbcomfortsIS_)
        return;
    const int n = Dots(qpInsitu).Count();
    btnStimulate_->setEnabled(n == 1);
    btnPlayUp_->setEnabled(n > 1);
    btnPlayDown_->setEnabled(n > 1);
}

void TQuentaScreenBase::btnStimulateClick(QAbstractButton* sender) {
    if (!monaural_) {
        SelectSide();
        SessionChanged();
    }
    DeviceSession* device = Device();
    if (!device || running_)
        return;
    const bool playButton = sender == btnPlayUp_ || sender == btnPlayDown_;
    SetBusy(true);
    chart_->setEnabled(false);
    if (playButton) {
        btnstoptones_->setVisible(true);
        btnstoptones_->setEnabled(true);
        btnstoptones_->raise();
        btnPlayUp_->setVisible(false);
        btnPlayDown_->setVisible(false);
    }
    // The positions are stored before running_ is set, because from then on the change handlers
    // put the bars back to them.
    startAllPosition_ = sld_insituAll_->value();
    insituAllReference_ = startAllPosition_;
    for (int c = kFirstInsituChannel; c <= kLastInsituChannel; ++c)
        startPositions_[static_cast<std::size_t>(c)] =
            sld_is_[static_cast<std::size_t>(c)]->value();
    running_ = true;
    stopRequest_ = false;
    // Whatever ends the sequence, an error too, gives the screen back.
    try {
        device->SetQuentaMute(Side(), true);
        PlayTones(sender);
    } catch (...) {
        EndTones(playButton);
        throw;
    }
    EndTones(playButton);
}

void TQuentaScreenBase::PlayTones(QAbstractButton* sender) {
    DeviceSession* device = Device();
    IDevice* sdk = device->Sdk().Device(Side());
    if (!sdk)
        throw std::runtime_error("The side has no device.");
    ComPtr<IModuleList> modules;
    com::ThrowIfFailed(sdk->get_DeviceModules(modules.put()));
    ComPtr<IBaseModule> found;
    const HRESULT hr = modules->FindByIID(IStimulusModule::iid, -1, found.put());
    ComPtr<IStimulusModule> stimulus =
        SUCCEEDED(hr) && found ? found.As<IStimulusModule>() : ComPtr<IStimulusModule>();
    if (!stimulus) {
        com::ClearErrorInfo();
        throw std::runtime_error("The device has no stimulus module.");
    }
    // The selected in-situ points by channel, downwards for Play Down.
    std::vector<charts::SeriesPoint> points = Dots(qpInsitu).Points();
    // The vector is a copy, so sorting leaves the chart's series in its own order.
    std::sort(points.begin(), points.end(),
              [](const charts::SeriesPoint& a, const charts::SeriesPoint& b) { return a.X < b.X; });
    if (sender == btnPlayDown_)
        std::reverse(points.begin(), points.end());
    charts::Series& label = *chartIS_->FindSeries("lslabelDots");
    for (const charts::SeriesPoint& point : points) {
        // Pending events are handled here so that a click on Stop can set stopRequest_. It is
        // looked at once per tone, so it takes effect before the next tone.
        QCoreApplication::processEvents();
        if (stopRequest_)
            break;
        const int x = Whole(point.X);
        // The channel indexes the ten entries of kChannelHz, 0 to 9.
        if (x < 0 || x >= kPredictionChannels)
            throw std::out_of_range("Range check error");
        const int level = Whole(point.Y);
        const int hz = kChannelHz[x];
        label.Add(x, level, {},
                  QString("%1 %2").arg(hz).arg(QString::fromStdString(LabelText(591))));
        QCoreApplication::processEvents();
        com::ThrowIfFailed(stimulus->Stimulate(kToneMs, hz, level));
        timing::sleep_for(std::chrono::milliseconds(kTonePauseMs));
        if (label.Count() > 0)
            label.Delete(0);
    }
}

void TQuentaScreenBase::EndTones(bool playButton) {
    chartIS_->FindSeries("lslabelDots")->Clear();
    if (playButton) {
        btnstoptones_->setVisible(false);
        btnstoptones_->setEnabled(false);
        btnPlayUp_->setVisible(true);
        btnPlayDown_->setVisible(true);
    }
    // Clicks queued during the sequence are delivered while busy and running_ still stand, so the
    // handlers refuse them instead of starting something new.
    QCoreApplication::processEvents();
    SetBusy(false);
    chart_->setEnabled(true);
    running_ = false;
    stopRequest_ = false;
}

void TQuentaScreenBase::btnStopTonesClick() {
    stopRequest_ = true;
}

bool TQuentaScreenBase::pg_ctrlChanging() const {
    return !Busy();
}

void TQuentaScreenBase::pg_ctrlChange() {
    if (monaural_)
        return;
    ProgramState& state = Program();
    const int side = Side();
    const auto s = static_cast<std::size_t>(side);
    const int page = pg_ctrl_->currentIndex();
    const bool memories = page == 1 || page == 2;
    // The slot is read from memory 0 whichever memory is active, and holds the highest index in
    // use: a value of 1 shows buttons 0 and 1.
    const std::int32_t highest = state.WorkingParameters[s][0][kHighestActiveSlot];
    lbl_mem_->setVisible(memories);
    for (int m = 0; m < kMemories; ++m)
        rb_mem_[static_cast<std::size_t>(m)]->setVisible(memories && m <= highest);
    lu_autofitto_->setVisible(memories && state.FeatureSwitches[0]);
    // isVisibleTo asks whether the lookup would show with its screen; isVisible would be false
    // while the screen itself is hidden.
    lbl_autofitto_->setVisible(lu_autofitto_->isVisibleTo(this));
    chart_->setEnabled(false);
    struct EnableAfter {
        charts::Chart* chart;
        ~EnableAfter() { chart->setEnabled(true); }
    } enable{chart_};
    DeviceSession* device = Device();
    if (device) {
        auto& insitu = device->Prediction().InsituPrediction.at(s);
        if (pg_ctrl_->currentWidget() != tbcomfortsIS_) {
            // The targets are predicted again only if the in-situ values differ from the copy
            // taken on entering the page or in InitSide.
            if (insitu != savedInsitu_) {
                PredictTargets();
                LoadValues(1);
            }
            device->SetQuentaMute(side, window_.Session().MuteState[s] != 0);
        } else {
            savedInsitu_ = insitu;
            device->SetQuentaMute(side, true);
            UpdateStimulusButtons();
        }
    }
    QCoreApplication::processEvents();
}

} // namespace corvane
