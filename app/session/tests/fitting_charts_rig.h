// The rig of the chart and top-panel tests: the core and the KX2160 library registered on a
// store of the test's own, a program folder with the shipped reference tables and a data
// module open on it, a device session, fresh chart state, and test doubles of products whose
// graphs the test gives.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../../devicecore/audimorcrest/tests/fake_product.h"
#include "datamodule.h"
#include "device_session.h"
#include "fitting_charts.h"
#include "fixture.h"
#include "localise.h"
#include "product_readback.h"
#include "state.h"
#include "testing/registry_store.h"
#include "testing/scripted_dialogs.h"

namespace corvane::charts_test {

// A graph whose points a function gives, with its own key levels and frequencies.
class ModelGraph : public com::ComObject<ModelGraph, IGraph, ISupportErrorInfo> {
public:
    using Model = std::function<double(double level, double frequency)>;
    // Levels and frequencies become reference-counted value lists that belong to this graph; the
    // model is kept as a function and asked again at every point.
    ModelGraph(std::string name, std::vector<double> levels, std::vector<double> frequencies,
               Model model)
        : name_(std::move(name)), model_(std::move(model)) {
        audimor_test::FakeValueList::Create(levels_, std::move(levels));
        audimor_test::FakeValueList::Create(frequencies_, std::move(frequencies));
    }
    // Counts the calls of Prepare, so a test can tell that drawing prepared the graph before using
    // it.
    int Prepares = 0;

    HRESULT get_Name(BSTR* out) override { return com::Bstr(name_).CopyTo(out); }
    HRESULT get_Title(BSTR* out) override { return com::Bstr(name_).CopyTo(out); }
    HRESULT get_ChannelCount(SHORT* out) override {
        *out = 1;
        return S_OK;
    }
    // Hands out the graph's own list, not a copy. A caller that edits the keys changes this graph,
    // and a test can read back afterwards what the drawing left in it.
    HRESULT get_KeyFrequencies(IValueList** out) override {
        return ComPtr<IValueList>(frequencies_.get()).CopyTo(out);
    }
    HRESULT get_KeyInputLevels(IValueList** out) override {
        return ComPtr<IValueList>(levels_.get()).CopyTo(out);
    }
    HRESULT Prepare() override {
        ++Prepares;
        return S_OK;
    }
    // The channel is ignored and nothing is cached, so a model may also note what it was asked
    // for, as the polar test does with the frequency.
    HRESULT CalcPoint(double level, double frequency, INT, double* out) override {
        *out = model_(level, frequency);
        return S_OK;
    }

private:
    std::string name_;
    Model model_;
    ComPtr<audimor_test::FakeValueList> levels_, frequencies_;
};

// A product whose graphs are the given ones, in order.
inline ComPtr<audimor_test::FakeProduct>
ProductWith(const std::vector<ComPtr<ModelGraph>>& graphs) {
    // The fake is created with no parameters and a dummy response, then its own graphs are thrown
    // out so that only the given ones remain. Order matters: the charts take their keys from the
    // first graph, and a polar graph comes after it.
    ComPtr<audimor_test::FakeProduct> product;
    audimor_test::FakeProduct::Create(
        product, audimor_test::Family::Orsena, std::vector<audimor_test::ParameterRow>{},
        [](const audimor_test::Values&, double, double) { return 0.0; });
    product->GraphList().items.clear();
    for (const auto& g : graphs)
        product->GraphList().items.push_back(ComPtr<IGraph>(g.get()));
    return product;
}

inline ComPtr<ModelGraph> Graph(std::string name, std::vector<double> levels,
                                std::vector<double> frequencies, ModelGraph::Model model) {
    ComPtr<ModelGraph> g;
    ModelGraph::Create(g, std::move(name), std::move(levels), std::move(frequencies),
                       std::move(model));
    return g;
}

// Program state and chart state are global to the process, so the rig resets them on the way in
// and clears the chart state again on the way out. Otherwise one test's selections or series
// pointers would reach the next.
class ChartsRig : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        // Both libraries must be registered before the core is created, because it is looked up by
        // its registered name.
        for (const char* lib : {"libBrovik.so", "libCorvaneKX2160.so"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
        core_ = New<ICore>("Brovik.Core2");
        ASSERT_TRUE(core_);
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
        // The tables have to be in the folder before the data module opens them.
        test::CopyProgramData(folder_.Path());
        // Folder names end in a slash because further parts are simply appended to them.
        Program().ProgramFolder = folder_.Path().string() + "/";
        Program().SharedDataFolder = Program().ProgramFolder + "Data/";
        dm_ = std::make_unique<Tdm>();
        dm_->PrepareDataFolders();
        dm_->OpenAll();
        LocaliseDialogCaptions();
        FitCharts() = FittingCharts{};
        session_.emplace(Program());
        session_->SetDialogs(std::make_unique<test::ScriptedDialogs>());
        // Does nothing, so the session processes no window messages in the middle of a test.
        session_->PumpMessagesHook = [] {};
    }
    void TearDown() override {
        // Pending events run while session and data are still there. Then the chart state lets go
        // of its series, and session, data module and core go in that order, users before what
        // they use; the registry comes last.
        QCoreApplication::processEvents();
        FitCharts() = FittingCharts{};
        session_.reset();
        dm_.reset();
        core_.reset();
        SetMessageDlgHandler(nullptr);
        TempRegistry::TearDown();
    }

    // Not tied to a side, so a test can use it as an independent reference for the curves.
    ComPtr<IProduct2> NewKx2160() { return session_test::NewKx2160(core_.get()); }

    // The side takes a KX2160 (circuit 1) in simulation.
    ComPtr<IProduct2> Kx2160Side(int side) {
        auto& sel = Program().Record.Selection[static_cast<std::size_t>(side)];
        sel[selModel] = 1;
        sel[selTechnology] = 1;
        sel[selCircuit] = 1;
        ComPtr<IProduct2> product = NewKx2160();
        // The session and the caller share this one product, so parameters changed through the
        // returned pointer show in the next drawing.
        session_->Side(side).Product = product;
        return product;
    }
    // The session takes a reference of its own, so the caller's pointer may go away afterwards.
    // Passing circuit 4, for example, changes only the selection, not the product.
    void ProductSide(int side, IProduct2* product, int circuit = 1) {
        auto& sel = Program().Record.Selection[static_cast<std::size_t>(side)];
        sel[selModel] = 1;
        sel[selCircuit] = circuit;
        session_->Side(side).Product = ComPtr<IProduct2>(product);
    }

    // Writes a screenshot of the widget into the test folder's screenshots.
    static void Shoot(QWidget& w, const std::string& name) {
        namespace fs = std::filesystem;
        // Lets pending layout and paint events finish before the widget is grabbed.
        QCoreApplication::processEvents();
        const fs::path shots = testsupport::TestDir() / "screenshots";
        fs::create_directories(shots);
        const fs::path file = shots / ("Corvane_FS-" + name + ".png");
        // Saved under a temporary name and then renamed, so the final name never holds a
        // half-written picture. The temporary name ends in .png too, because Qt picks the image
        // format from the suffix.
        const std::string part = file.string() + ".part.png";
        ASSERT_TRUE(w.grab().save(QString::fromStdString(part)));
        fs::rename(part, file);
    }

    testsupport::TempFolder folder_{"charts"};
    ComPtr<ICore> core_;
    std::unique_ptr<Tdm> dm_;
    // Optional because it can only be built once the program state has been reset and filled
    // during set-up.
    std::optional<DeviceSession> session_;
};

} // namespace corvane::charts_test
