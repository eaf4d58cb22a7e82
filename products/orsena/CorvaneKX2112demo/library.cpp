// CorvaneKX2112demo: the twelve-band Orsena library with the System graph only.
#include "orsena/library_module.h"

namespace {

// Describes the KX2112 library in one static object built on first use and passes its builder to
// the module macro. The shared helpers supply the lists and rows unchanged, so the code here
// mostly sets the identity and the two products.
constexpr double kA[] = {
#include "transducers/A.inc"
};
constexpr double kB1[] = {
#include "transducers/B1.inc"
};
constexpr double kC1[] = {
#include "transducers/C1.inc"
};
constexpr double kB2[] = {
#include "transducers/B2.inc"
};
constexpr double kC2[] = {
#include "transducers/C2.inc"
};

const orsena::LibraryDefinition& Definition() {
    static const orsena::LibraryDefinition def = [] {
        orsena::LibraryDefinition d;
        d.variant = orsena::Variant::KX2112;
        d.clsid = MakeGuid("{D6B247F2-10AB-4606-98F0-7F9DBF3B1DD5}");
        d.libid = MakeGuid("{5ED755E7-5600-40D1-A172-3EB6BDB857A6}");
        d.appid = MakeGuid("{3D3C31F1-EC59-48A5-B682-A53D10EDA40D}");
        d.progId = "CorvaneKX2112demo.Library.1";
        d.versionIndependentProgId = "CorvaneKX2112demo.Library";
        d.name = "CorvaneKX2112demo";
        d.title = "Corvane KX2112 demo";
        d.version = "1.0.0.2 [2008-02-05 09:27:53]";
        d.manId = 13;
        d.libraryId = 1;
        d.hybridVal = 31;
        d.parameterMap = "CorvaneKX2112demo";
        d.frontEndSubgroups = {"Beta", "MicDAI"};
        // These lists and the rows below come from the same base, so the list indices in the rows
        // need no renumbering; inserting a list in the middle would shift them.
        d.intLists = orsena::Kx2112IntLists();
        d.extLists = orsena::ExtLists();
        d.intRows = orsena::Kx2112IntRows();
        d.extRows = orsena::ExtRows(8);
        // Both products use kA and differ in their two figures and their B and C arrays.
        d.products = {
            {{"CorvaneKX2112demo", "Corvane KX2112 demo", 112.1, 74.7, kA, kB1, kC1},
             {"CorvaneKX2112HPdemo", "Corvane KX2112HP demo", 131.7, 93.5, kA, kB2, kC2}}};
        return d;
    }();
    return def;
}

} // namespace

ORSENA_LIBRARY_MODULE(Definition, "Corvane KX2112 demo")
