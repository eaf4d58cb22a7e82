/*
 * Builds the field layouts and file attributes of the program's dataset files as one list and
 * answers lookups by table or field name from it. Build runs once, on the first call of
 * FileTables, and the list then stays until the program ends, so the pointers and references the
 * lookups hand out remain valid. FindTable does the name search, SchemaOf turns a miss into an
 * exception, and TextFieldSize searches the schema that SchemaOf returns. The patient, session and
 * counter layouts have their own builders, which the list and the shortcut functions share.
 */
#include "schemas.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace corvane {

using dataset::FieldType;
using dataset::Schema;

namespace {

// Used by both Build and NewClientSchema, so a change here reaches the file definition and the
// shortcut together. The string sizes are also what TextFieldSize reports as entry limits.
Schema NewClient() {
    return Schema()
        .Int32("clientidno")
        .String("lastname", 20)
        .String("firstname", 20)
        .String("phonenumber", 20)
        .Memo("notes")
        .String("otherphone", 15)
        .String("accountno", 10)
        .String("address", 50)
        .String("city", 25)
        .String("prov", 10)
        .String("postalcode", 11)
        .String("mi_new", 8)
        .Date("dob");
}

// The session record itself is one blob, "patientdata", which SaveSession fills from Serialize and
// LoadSession unpacks. Serial numbers and MRFlag are fields beside it, so they can be read or
// changed without unpacking the record. The descending index over patient and date is part of the
// schema; the table gets no default index in Build.
Schema ClientData() {
    return Schema()
        .DateTime("sessiondate")
        .String("sessionname", 35)
        .Int32("clientidno")
        .String("rserialno", 9)
        .String("lserialno", 9)
        .Blob("patientdata")
        .Boolean("MRFlag")
        .Float64("sessdate_asfloat")
        .Index({"clientdata_Index1", "clientidno;sessdate_asfloat", dataset::ixDescending});
}

Schema Counter() {
    return Schema().Int32("counter").Int32("type_");
}

std::vector<TableDef> Build() {
    using F = DataFolder;
    std::vector<TableDef> t;
    // The braces fill TableDef in member order, so a member added to that struct needs a value at
    // the same place here. The fixed true is openAtStart; the one exception is made after the list
    // is complete.
    auto add = [&t](std::string name, F folder, bool shipped, std::string index, Schema s) {
        t.push_back({std::move(name), folder, shipped, true, std::move(index), std::move(s)});
    };
    add("clientdata_", F::Patient, false, "", ClientData());
    add("counter_", F::Patient, false, "type_", Counter());
    // Index fields are joined by ";" and sort in the order written: language first, then code, so
    // the rows of one language lie together.
    add("errorhin_", F::Shared, true, "lang_code;Code",
        Schema()
            .Int32("Code")
            .String("item", 255)
            .Int32("lang_code")
            .Calculated("English", FieldType::String, 255));
    add("fitwizcat_", F::Shared, true, "clientidno;lang_code;code",
        Schema()
            .Int32("clientidno")
            .Int32("lang_code")
            .Int32("Code")
            .String("Name", 45)
            .Calculated("English", FieldType::String, 45));
    // The index runs from the client down to paramindex, so the parameters of one circuit code lie
    // next to each other in paramindex order. The parameter's name is not part of it.
    add("fwbrovikparams_", F::Shared, true,
        "clientidno;catcode;itemcode;detailcode;circcode;paramindex",
        Schema()
            .Int32("clientidno")
            .Int32("catcode")
            .Int32("itemcode")
            .Int32("detailcode")
            .Int32("circcode")
            .Int32("paramindex")
            .String("paramname", 20)
            .Int32("val")
            .Boolean("isDelta"));
    add("fwitem_", F::Shared, true, "clientidno;lang_code;catcode;itemcode",
        Schema()
            .Int32("clientidno")
            .Int32("lang_code")
            .Int32("CatCode")
            .Int32("ItemCode")
            .String("Name", 45)
            .Calculated("English", FieldType::String, 45));
    add("fwitmdetail_", F::Shared, true, "clientidno;lang_code;catcode;itemcode;detailcode",
        Schema()
            .Int32("clientidno")
            .Int32("lang_code")
            .Int32("catcode")
            .Int32("itemcode")
            .Int32("detailcode")
            .String("Name", 45)
            .Calculated("English", FieldType::String, 45));
    {
        // Built in steps because some columns come from a loop. The schema methods change the
        // object they are called on, so the loop needs no assignment. The block ends the life of s
        // right after std::move has emptied it into the list.
        Schema s = Schema()
                       .Int32("clientidno")
                       .Int32("catcode")
                       .Int32("itemcode")
                       .Int32("detailcode")
                       .Int32("targetcode");
        // The bound is inclusive and gives eleven columns, "c0" to "c10".
        for (int i = 0; i <= 10; ++i)
            s.Float64("c" + std::to_string(i));
        add("fwtargmod_", F::Shared, true, "clientidno;catcode;itemcode;detailcode;targetcode",
            std::move(s));
    }
    add("label_", F::Shared, true, "lang_code;code",
        Schema()
            .Int32("Code")
            .String("item", 80)
            .Int32("lang_code")
            .Calculated("English", FieldType::String, 80));
    // The default index puts patients in last-name order; clientidno, by which session rows refer
    // to a patient, is not part of it.
    add("newclient_", F::Patient, false, "lastname", NewClient());
    // shipto has 15 characters here and in the calculated field of tworkorder_, and acctaut occurs
    // in both tables; keep the types and sizes in step.
    add("taccount_", F::Shared, false, "shipto",
        Schema()
            .String("shipto", 15)
            .String("BillTo", 15)
            .String("ADDRESS1", 50)
            .String("ADDRESS2", 50)
            .String("CITY", 20)
            .String("STATE", 2)
            .String("zip", 11)
            .String("accountname", 50)
            .Int32("acctaut"));
    add("tcds_", F::Shared, true, "clientidno;graphicidno",
        Schema().Int32("clientidno").Int32("graphicIDNo").Blob("image"));
    add("tprofessional_", F::Shared, false, "acctaut",
        Schema()
            .String("professional", 20)
            .Int32("acctaut")
            .String("email", 30)
            .String("phone", 20));
    add("tscircdesc_", F::Shared, true, "clientidno;code",
        Schema().Int32("clientidno").Int32("code").Memo("description"));
    add("tscolor_", F::Shared, true, "clientidno;code",
        Schema().Int32("clientidno").Int32("code").Int32("color"));
    // SortView is a floating-point number, so a row can be placed between two others, 1.5 between
    // 1 and 2, without renumbering. The default index does not use it: it groups rows by client,
    // language and type.
    add("tsitem_", F::Shared, true, "clientidno;lang_code;typecode",
        Schema()
            .Int32("clientidno")
            .Float64("SortView")
            .String("Name", 40)
            .Int32("ItemCode")
            .Boolean("inactiveflag")
            .Int32("lang_code")
            .Int32("TypeCode")
            .Calculated("English", FieldType::String, 45));
    // Each row has one detail item and room for four master items, each given as a type code and
    // an item code. The calculated Name has the 40 characters of Name in tsitem_.
    add("tsitemrelation_", F::Shared, true, "",
        Schema()
            .Int32("clientidno")
            .Int32("DetailTypeCode")
            .Int32("DetailItemCode")
            .Float64("SORTVIEW")
            .Int32("MasterTypeCode1")
            .Int32("MasterItemCode1")
            .Int32("MasterTypeCode2")
            .Int32("MasterItemCode2")
            .Int32("MasterTypeCode3")
            .Int32("MasterItemCode3")
            .Int32("MasterTypeCode4")
            .Int32("MasterItemCode4")
            .Boolean("default")
            .Boolean("InactiveFlag")
            .Calculated("Name", FieldType::String, 40));
    add("tsmodimg_", F::Shared, true, "clientidno;modcode;colorcode;side",
        Schema()
            .Int32("clientidno")
            .Int32("modcode")
            .Int32("colorcode")
            .Int32("side")
            .String("imagename", 50)
            .Blob("image"));
    // micorrec is also the leading index field of tsmr_. Both declare 9 characters, so a value
    // from one table fits the other whole.
    add("tsmicrec_", F::Shared, true, "clientidno;modcode;techcode;circcode;micorrec",
        Schema()
            .Int32("clientidno")
            .Int32("modcode")
            .Int32("techcode")
            .Int32("circcode")
            .String("micorrec", 9));
    add("tsmr_", F::Shared, true, "micorrec;index",
        Schema().String("micorrec", 9).Int16("index").Float64("val"));
    // The field is spelled "circode" in both the index and the schema here, while tsmicrec_ has
    // "circcode"; a lookup by field name needs the spelling of its own table.
    add("tsrange_", F::Shared, true, "clientidno;modcode;techcode;circode",
        Schema()
            .Int32("clientidno")
            .Int32("modcode")
            .Int32("techcode")
            .Int32("circode")
            .String("Maximum", 33)
            .String("Minimum", 33));
    // The rows of a work order carry its kind (`WOTYPE`, as in `tworkorder_`) beside its
    // number, since every kind numbers from 1: rows of files written without it read as null.
    add("twochange_", F::Shared, false, "WORKORDERNO;WOTYPE",
        Schema()
            .String("WORKORDERNO", 15)
            .String("sidetodo", 2)
            .String("whattodo", 60)
            .Int32("WOTYPE"));
    // With WOTYPE second in the index, the items of order 12 of one kind stay apart from those of
    // order 12 of another kind, and are then sorted by side, type and item.
    add("twoitem_", F::Shared, false, "WORKORDERNO;WOTYPE;side;Typecode;itemcode",
        Schema()
            .String("WORKORDERNO", 15)
            .Int32("side")
            .Int32("TYPECODE")
            .Int32("ITEMCODE")
            .Int32("WOTYPE"));
    add("tworkorder_", F::Shared, false, "",
        Schema()
            .String("WORKORDERNO", 15)
            .Int32("USERAUT")
            .DateTime("ORDERDATE")
            .String("PROFESSIONAL", 20)
            .Int32("acctaut")
            .DateTime("sessiondate")
            .Memo("notes")
            .String("engravedname", 30)
            .Date("fitdate")
            .Int32("WOTYPE")
            .Calculated("shipto", FieldType::String, 15));
    add("twoserno_", F::Shared, false, "WORKORDERNO;WOTYPE",
        Schema()
            .String("WORKORDERNO", 15)
            .String("sernoL", 15)
            .String("sernoR", 15)
            .Int32("WOTYPE"));
    add("tad_info_", F::Shared, true, "clientidno;circ_code;NameTag",
        Schema().Int32("clientidno").Int32("circ_code").String("NameTag", 30).String("Value", 40));
    // Acts on whichever table was added last, so tad_info_ must stay at the end; a table added
    // after it would be left closed at start in its place.
    t.back().openAtStart = false;
    return t;
}

bool SameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal gets no end for b and would read past a
    // shorter one. The casts are needed because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

const std::vector<TableDef>& FileTables() {
    static const std::vector<TableDef> tables = Build();
    return tables;
}

const TableDef* FindTable(std::string_view name) {
    for (const TableDef& t : FileTables())
        if (SameName(t.name, name))
            return &t;
    return nullptr;
}

const Schema& SchemaOf(std::string_view name) {
    const TableDef* def = FindTable(name);
    if (!def)
        throw std::out_of_range("no dataset file named " + std::string(name));
    return def->schema;
}

int TextFieldSize(std::string_view table, std::string_view field) {
    // A memo, a number or a calculated field ends in the same exception as a missing field.
    // "newclient_" with "CITY" gives 25. An unknown table throws earlier, in SchemaOf.
    for (const dataset::FieldDef& f : SchemaOf(table).Fields())
        if (SameName(f.name, field) && f.type == FieldType::String && !f.calculated)
            return f.size;
    throw std::out_of_range(std::string(table) + ": no text field named " + std::string(field));
}

Schema CheckListSchema(bool withDbCode) {
    // dbcode is appended last, so the first five fields keep their positions in both forms of the
    // list.
    Schema s =
        Schema().String("name", 40).Boolean("R").Boolean("L").Float64("sortview").Int32("itemcode");
    if (withDbCode)
        s.String("dbcode", 10);
    return s;
}

const Schema& NewClientSchema() {
    // A separate object from the schema in FileTables: the contents agree because the builder is
    // the same, but the addresses differ.
    static const Schema s = NewClient();
    return s;
}

const Schema& ClientDataSchema() {
    static const Schema s = ClientData();
    return s;
}

const Schema& CounterSchema() {
    static const Schema s = Counter();
    return s;
}

} // namespace corvane
