#include "model/UpdaterDM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "model/ManifestWriter.h"

namespace korvel {
namespace {

constexpr const char* kBaseUrl = "http://azuriranje.example/rivurure/";

std::string ServerItem(const std::string& type, const std::string& name, const std::string& version,
                       const std::string& addFiles = "") {
    return ServerItemXml(type, name, version, "{app}\\" + name, kBaseUrl, type + "/" + name + ".zlib",
                         addFiles);
}

std::string AddFile(const std::string& name, const std::string& prompt = "") {
    return AddFileXml(prompt, kBaseUrl, "addfiles/" + name, "{app}\\help\\" + name);
}

// A server manifest as the publisher writes it: add-files on two items, two names that differ in case only
// and one name listed twice.
std::string ServerManifest() {
    return ManifestDocument(
        ServerItem("common", "corelib.bpl", "1.0.0.5") +
        ServerItem(
            "common", "printlib.bpl", "2.0.0.7",
            AddFilesXml(AddFile("mainreport.rav") + AddFile("toc.xml", "Zameniti \"toc\" & indeks?"))) +
        ServerItem("snapin", "guide.bpl", "3.1.1.4", AddFilesXml(AddFile("guide.chm"))) +
        ServerItem("snapin", "Guide.bpl", "9.9") + ServerItem("wizard", "guide.bpl", "4.0") +
        ServerItem("updater", "dbupgrade.bpl", "1.0"));
}

std::string InstalledManifest(const std::vector<std::string>& names) {
    std::string items;
    for (const auto& name : names) {
        items += InstalledItemXml("common", name, "1.0.0.0", "/opt/korvel/" + name);
    }
    return ManifestDocument(items);
}

// The index-th row that is left.
const ItemRow& Row(const TUpdaterDM& store, std::size_t index) {
    return *std::next(store.ItemCDS.Rows().begin(), static_cast<std::ptrdiff_t>(index));
}

std::vector<std::string> Names(const TUpdaterDM& store) {
    std::vector<std::string> names;
    for (const auto& row : store.ItemCDS.Rows()) {
        names.emplace_back(row.name);
    }
    return names;
}

TEST(UpdaterDM, LoadsEveryFieldInDocumentOrder) {
    TUpdaterDM store;
    ASSERT_TRUE(store.LoadXml(ServerManifest()));
    EXPECT_EQ(store.Version(), "1.0");
    EXPECT_EQ(Names(store), (std::vector<std::string>{"corelib.bpl", "printlib.bpl", "guide.bpl", "Guide.bpl",
                                                      "guide.bpl", "dbupgrade.bpl"}));
    const ItemRow& printlib = Row(store, 1);
    EXPECT_EQ(printlib.prompt, "");
    EXPECT_EQ(printlib.itemtype, "common");
    EXPECT_EQ(printlib.version, "2.0.0.7");
    EXPECT_EQ(printlib.installpath, "{app}\\printlib.bpl");
    EXPECT_EQ(printlib.downloadpath, "http://azuriranje.example/rivurure/common/printlib.bpl.zlib");
    ASSERT_EQ(printlib.file.size(), 2u);
    EXPECT_EQ(printlib.file[0].prompt, "");
    EXPECT_EQ(printlib.file[0].downloadpath,
              "http://azuriranje.example/rivurure/addfiles/mainreport.rav.zlib");
    EXPECT_EQ(printlib.file[0].installpath, "{app}\\help\\mainreport.rav");
    EXPECT_EQ(printlib.file[1].prompt, "Zameniti \"toc\" & indeks?");  // the parser undid the encoding
    EXPECT_EQ(Row(store, 0).file.size(), 0u);
    EXPECT_EQ(Row(store, 2).file.size(), 1u);
}

TEST(UpdaterDM, AbsentAttributesAndElementsReadAsEmptyText) {
    TUpdaterDM store;
    ASSERT_TRUE(store.LoadXml(
        "<vazedorivevire><items><item name=\"a.bpl\"/>"
        "<item prompt=\"Da li &quot;&#382;elite&quot; &amp;nbsp;?\" name=\"b.bpl\"><installpath/>"
        "<downloadpath></downloadpath><addfiles><file/></addfiles></item></items></vazedorivevire>"));
    EXPECT_EQ(store.Version(), "");
    ASSERT_EQ(store.ItemCDS.RecordCount(), 2u);
    const ItemRow& bare = Row(store, 0);
    EXPECT_EQ(bare.name, "a.bpl");
    for (const std::string_view* field :
         {&bare.prompt, &bare.itemtype, &bare.version, &bare.downloadpath, &bare.installpath}) {
        EXPECT_EQ(*field, "");
    }
    EXPECT_TRUE(bare.file.empty());
    const ItemRow& prompted = Row(store, 1);
    EXPECT_EQ(prompted.prompt,
              "Da li \"\xC5\xBE"
              "elite\" &nbsp;?");
    EXPECT_EQ(prompted.installpath, "");
    ASSERT_EQ(prompted.file.size(), 1u);
    EXPECT_EQ(prompted.file[0].downloadpath, "");
    EXPECT_EQ(prompted.file[0].installpath, "");
}

TEST(UpdaterDM, TextIsKeptWholeByteForByteWithoutTheLayoutAroundIt) {
    const std::string longName(24, 'n');
    const std::string longPath = "C:\\" + std::string(300, 'p');
    const std::string cp1250 = "\x8A\x9A\xE8\xE6";  // 8-bit text of another code page passes unchanged
    TUpdaterDM store;
    ASSERT_TRUE(
        store.LoadXml("<?xml version=\"1.0\"?>\r\n<!-- published -->\n<vazedorivevire version=\"1.0.0.0.0."
                      "0.0.0\">\n  <items>\n    <item name=\"" +
                      longName + "\" version=\"" + cp1250 + "\">\n      <installpath>" + longPath +
                      "</installpath>\n      <downloadpath>a<!-- x -->b<![CDATA[<c>]]></downloadpath>\n"
                      "      <addfiles>\n        <file>\n          <installpath> x </installpath>\n"
                      "        </file>\n      </addfiles>\n    </item>\n  </items>\n</vazedorivevire>\n"));
    EXPECT_EQ(store.Version(), "1.0.0.0.0.0.0.0");
    ASSERT_EQ(store.ItemCDS.RecordCount(), 1u);
    const ItemRow& row = store.ItemCDS.Current();
    EXPECT_EQ(row.name, longName);
    EXPECT_EQ(row.version, cp1250);
    EXPECT_EQ(row.installpath, longPath);
    EXPECT_EQ(row.downloadpath, "ab<c>");
    ASSERT_EQ(row.file.size(), 1u);
    EXPECT_EQ(row.file[0].installpath, " x ");
    EXPECT_EQ(row.file[0].downloadpath, "");
}

TEST(UpdaterDM, ManifestWithoutItemsLoadsEmpty) {
    for (const char* xml : {"<vazedorivevire version=\"1.0\"><items>\r</items></vazedorivevire>",
                            "<vazedorivevire version=\"1.0\"/>"}) {
        TUpdaterDM store;
        ASSERT_TRUE(store.LoadXml(xml)) << xml;
        EXPECT_EQ(store.ItemCDS.RecordCount(), 0u);
        store.ItemCDS.First();
        EXPECT_TRUE(store.ItemCDS.Eof());
        store.ItemCDS.Next();
        EXPECT_TRUE(store.ItemCDS.Eof());
        EXPECT_FALSE(store.ItemCDS.Locate(""));
        EXPECT_EQ(store.ItemCDS.Current().name, "");
        store.ItemCDS.Delete();
        EXPECT_EQ(store.ItemCDS.RecordCount(), 0u);
        store.AddfilesCDS.First();
        EXPECT_TRUE(store.AddfilesCDS.Eof());
        EXPECT_EQ(store.AddfilesCDS.Current().installpath, "");
    }
}

TEST(UpdaterDM, TextThatCannotBeReadAnswersFalseAndLeavesTheStoreAsItWas) {
    const std::string server = ServerManifest();
    const char* bad[] = {
        "",
        "   \r",
        "Nije XML.",
        "<vazedorivevire version=\"1.0\"><items></vazedorivevire>",
        "<krvarbisupdate version=\"1.0\">\r<items>\r</items>\r</vazedorivevire>",
        "<krvarbisupdate version=\"1.0\"><items/></krvarbisupdate>",
        "<VAZEDORIVEVIRE version=\"1.0\"/>",
        "<vazedorivevire/><vazedorivevire/>",
        "<vazedorivevire version=\"1.0><items/></vazedorivevire>",
        "<vazedorivevire><items><item name=\"a\"></items></vazedorivevire>",
    };
    std::vector<std::string> texts(std::begin(bad), std::end(bad));
    texts.push_back(server.substr(0, server.size() / 2));
    texts.push_back(server.substr(0, server.size() - 1));
    // A NUL character, which XML does not allow, would cut a value short: as a reference or as a byte.
    for (const char* nul : {"&#0;", "&#x0;", "&#000;", "&#X00;"}) {
        std::string cut = server;
        cut.insert(cut.find("</installpath>"), std::string("x") + nul + ".bpl");
        texts.push_back(cut);
    }
    std::string withByte = server;
    withByte.insert(withByte.find("</installpath>"), std::string("x\0.bpl", 6));
    texts.push_back(withByte);

    TUpdaterDM store;
    ASSERT_TRUE(store.LoadXml(server));
    ASSERT_TRUE(store.ItemCDS.Locate("Guide.bpl"));
    store.ItemCDS.Next();
    store.AddfilesCDS.First();
    for (const auto& text : texts) {
        EXPECT_FALSE(store.LoadXml(text)) << text;
        EXPECT_EQ(store.Version(), "1.0");
        EXPECT_EQ(store.ItemCDS.RecordCount(), 6u);
        EXPECT_FALSE(store.ItemCDS.Eof());
        EXPECT_EQ(store.ItemCDS.Current().itemtype, "wizard");  // the cursor has not moved
        EXPECT_TRUE(store.ItemCDS.Locate("printlib.bpl"));
        EXPECT_EQ(store.AddfilesCDS.RecordCount(), 2u);
        store.ItemCDS.Locate("Guide.bpl");
        store.ItemCDS.Next();
    }
}

TEST(UpdaterDM, ALoadReplacesTheWholeContentAndPutsTheCursorsOnTheFirstRows) {
    TUpdaterDM store;
    ASSERT_TRUE(store.LoadXml(ServerManifest()));
    store.ItemCDS.Locate("dbupgrade.bpl");
    store.ItemCDS.Next();
    ASSERT_TRUE(store.ItemCDS.Eof());

    ASSERT_TRUE(store.LoadXml(InstalledManifest({"printlib.bpl", "arbis.exe"})));
    EXPECT_FALSE(store.ItemCDS.Eof());
    EXPECT_EQ(store.ItemCDS.Current().name, "printlib.bpl");
    EXPECT_TRUE(store.AddfilesCDS.Eof());  // installed items carry no add-files
    EXPECT_EQ(store.ItemCDS.Current().downloadpath, "");
    EXPECT_FALSE(store.ItemCDS.Locate("dbupgrade.bpl"));
    EXPECT_EQ(Names(store), (std::vector<std::string>{"printlib.bpl", "arbis.exe"}));

    ASSERT_TRUE(store.LoadXml(ServerManifest()));
    EXPECT_EQ(store.ItemCDS.Current().name, "corelib.bpl");
    EXPECT_TRUE(store.ItemCDS.Locate("dbupgrade.bpl"));
}

// The store keeps its own copy of what it loaded: the caller's text may change or go at once.
TEST(UpdaterDM, RowsDoNotDependOnTheTextTheyWereLoadedFrom) {
    TUpdaterDM store;
    std::string text = ServerManifest();
    ASSERT_TRUE(store.LoadXml(text));
    std::fill(text.begin(), text.end(), 'x');
    text = std::string();
    ASSERT_TRUE(store.ItemCDS.Locate("printlib.bpl"));
    EXPECT_EQ(store.Version(), "1.0");
    EXPECT_EQ(store.ItemCDS.Current().installpath, "{app}\\printlib.bpl");
    EXPECT_EQ(store.AddfilesCDS.Current().installpath, "{app}\\help\\mainreport.rav");
}

TEST(UpdaterDM, NextPastTheLastRowSetsEofAndStaysOnTheLastRow) {
    TUpdaterDM store;
    ASSERT_TRUE(store.LoadXml(InstalledManifest({"a", "b"})));
    std::vector<std::string> visited;
    for (store.ItemCDS.First(); !store.ItemCDS.Eof(); store.ItemCDS.Next()) {
        visited.emplace_back(store.ItemCDS.Current().name);
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store.ItemCDS.Current().name, "b");
    store.ItemCDS.Next();
    EXPECT_TRUE(store.ItemCDS.Eof());
    EXPECT_EQ(store.ItemCDS.Current().name, "b");
    store.ItemCDS.First();
    EXPECT_FALSE(store.ItemCDS.Eof());
    EXPECT_EQ(store.ItemCDS.Current().name, "a");
}

TEST(UpdaterDM, DeleteMakesTheFollowingRowOrElseTheNewLastRowCurrent) {
    TUpdaterDM store;
    ASSERT_TRUE(store.LoadXml(InstalledManifest({"a", "b", "c"})));
    store.ItemCDS.Locate("b");
    store.ItemCDS.Delete();
    EXPECT_FALSE(store.ItemCDS.Eof());
    EXPECT_EQ(store.ItemCDS.Current().name, "c");
    EXPECT_EQ(store.ItemCDS.RecordCount(), 2u);

    store.ItemCDS.Delete();  // the last row: the row before it becomes current
    EXPECT_FALSE(store.ItemCDS.Eof());
    EXPECT_EQ(store.ItemCDS.Current().name, "a");

    store.ItemCDS.Next();  // past the last row, which stays current, and is deleted there
    ASSERT_TRUE(store.ItemCDS.Eof());
    store.ItemCDS.Delete();
    EXPECT_TRUE(store.ItemCDS.Eof());
    EXPECT_EQ(store.ItemCDS.RecordCount(), 0u);
    EXPECT_FALSE(store.ItemCDS.Locate("a"));
}

// The version check's walk: Next keeps a row, Delete drops it; every row is looked at, the one before a
// dropped last row once more.
TEST(UpdaterDM, AWalkThatKeepsAndDropsRowsLooksAtEveryRow) {
    struct Case {
        std::string keep;  // the names kept, one letter each
        std::string visits;
        std::string left;
    } cases[] = {
        {"", "abcde", ""},      {"abcde", "abcde", "abcde"}, {"a", "abcdea", "a"},       {"e", "abcde", "e"},
        {"bd", "abcded", "bd"}, {"ace", "abcde", "ace"},     {"abcd", "abcded", "abcd"},
    };
    for (const auto& c : cases) {
        TUpdaterDM store;
        ASSERT_TRUE(store.LoadXml(InstalledManifest({"a", "b", "c", "d", "e"})));
        std::string visits;
        for (store.ItemCDS.First(); !store.ItemCDS.Eof() && visits.size() < 20;) {
            const std::string name(store.ItemCDS.Current().name);
            visits += name;
            if (c.keep.find(name) != std::string::npos) {
                store.ItemCDS.Next();
            } else {
                store.ItemCDS.Delete();
            }
        }
        std::string left;
        for (const auto& name : Names(store)) {
            left += name;
        }
        EXPECT_EQ(visits, c.visits) << "keep " << c.keep;
        EXPECT_EQ(left, c.left) << "keep " << c.keep;
        EXPECT_EQ(store.ItemCDS.RecordCount(), c.left.size());
    }
}

TEST(UpdaterDM, LocateFindsTheFirstRowWithExactlyThatName) {
    TUpdaterDM store;
    ASSERT_TRUE(store.LoadXml(ServerManifest()));
    ASSERT_TRUE(store.ItemCDS.Locate("guide.bpl"));
    EXPECT_EQ(store.ItemCDS.Current().itemtype, "snapin");  // not the wizard listed later
    ASSERT_TRUE(store.ItemCDS.Locate("Guide.bpl"));
    EXPECT_EQ(store.ItemCDS.Current().version, "9.9");
    for (const char* missing : {"GUIDE.BPL", "guide", "guide.bpl ", " guide.bpl", ""}) {
        EXPECT_FALSE(store.ItemCDS.Locate(missing)) << missing;
        EXPECT_EQ(store.ItemCDS.Current().version, "9.9");
    }
    // A failed search leaves the end flag too; a successful one clears it.
    store.ItemCDS.Locate("dbupgrade.bpl");
    store.ItemCDS.Next();
    EXPECT_FALSE(store.ItemCDS.Locate("nema.bpl"));
    EXPECT_TRUE(store.ItemCDS.Eof());
    EXPECT_TRUE(store.ItemCDS.Locate("corelib.bpl"));
    EXPECT_FALSE(store.ItemCDS.Eof());

    // An empty INI value gives an item with an empty name, which is found like any other.
    ASSERT_TRUE(store.LoadXml(InstalledManifest({"a", ""})));
    ASSERT_TRUE(store.ItemCDS.Locate(""));
    EXPECT_EQ(store.ItemCDS.Current().installpath, "/opt/korvel/");
}

TEST(UpdaterDM, LocateStaysRightWhileRowsAreDeleted) {
    TUpdaterDM store;
    ASSERT_TRUE(store.LoadXml(ServerManifest()));
    store.ItemCDS.Locate("guide.bpl");
    store.ItemCDS.Delete();  // the first of the two: the second is found now
    ASSERT_TRUE(store.ItemCDS.Locate("guide.bpl"));
    EXPECT_EQ(store.ItemCDS.Current().itemtype, "wizard");
    store.ItemCDS.Delete();
    EXPECT_FALSE(store.ItemCDS.Locate("guide.bpl"));
    ASSERT_TRUE(store.ItemCDS.Locate("dbupgrade.bpl"));
    EXPECT_EQ(store.ItemCDS.Current().version, "1.0");

    // Random deletions against a plain search of the rows that are left.
    std::mt19937 random(7);
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back("m" + std::to_string(random() % 60) + ".bpl");
    }
    std::string items;
    for (std::size_t i = 0; i < names.size(); ++i) {
        items += InstalledItemXml("snapin", names[i], std::to_string(i), "p");
    }
    ASSERT_TRUE(store.LoadXml(ManifestDocument(items)));
    while (store.ItemCDS.RecordCount() > 0) {
        store.ItemCDS.Locate(names[random() % names.size()]);
        store.ItemCDS.Delete();
        const auto& rows = store.ItemCDS.Rows();
        for (int n = 0; n < 60; ++n) {
            const std::string name = "m" + std::to_string(n) + ".bpl";
            const auto first =
                std::find_if(rows.begin(), rows.end(), [&](const ItemRow& r) { return r.name == name; });
            ASSERT_EQ(store.ItemCDS.Locate(name), first != rows.end()) << name;
            if (first != rows.end()) {
                ASSERT_EQ(store.ItemCDS.Current().version, first->version) << name;
            }
        }
    }
}

// The cursors against a plain list that erases its rows, under long random sequences of every operation:
// deleting must not change what any cursor shows, the add-file cursor included.
TEST(UpdaterDM, CursorsShowWhatAPlainListShowsUnderRandomOperations) {
    struct Reference {
        std::vector<int> rows;  // row numbers, which are the versions of the rows
        std::size_t current = 0;
        bool eof = true;

        void First() {
            current = 0;
            eof = rows.empty();
        }
        void Next() {
            if (eof) {
                return;
            }
            if (current + 1 < rows.size()) {
                ++current;
            } else {
                eof = true;
            }
        }
        void Delete() {
            if (rows.empty()) {
                return;
            }
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(current));
            if (rows.empty()) {
                First();
            } else {
                current = std::min(current, rows.size() - 1);
                eof = false;
            }
        }
    };
    const auto nameOf = [](int row) { return "m" + std::to_string(row % 23) + ".bpl"; };

    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const int count = static_cast<int>(random() % 120);
        std::string items;
        Reference reference;
        for (int row = 0; row < count; ++row) {
            std::string files;
            for (int f = 0; f < row % 3; ++f) {
                files += AddFile(std::to_string(row) + "-" + std::to_string(f));
            }
            items += ServerItem("snapin", nameOf(row), std::to_string(row),
                                files.empty() ? "" : AddFilesXml(files));
            reference.rows.push_back(row);
        }
        TUpdaterDM store;
        ASSERT_TRUE(store.LoadXml(ManifestDocument(items)));
        reference.First();
        std::size_t file = 0;  // the reference's add-file cursor

        for (int step = 0; step < 600; ++step) {
            const unsigned operation = random() % 10;
            if (operation < 3) {
                store.ItemCDS.Delete();
                reference.Delete();
                file = 0;
            } else if (operation < 5) {
                store.ItemCDS.Next();
                const bool moved = !reference.eof;
                reference.Next();
                if (moved && !reference.eof) {
                    file = 0;
                }
            } else if (operation < 7) {
                const std::string name = nameOf(static_cast<int>(random() % 30));  // some are never there
                const auto found = std::find_if(reference.rows.begin(), reference.rows.end(),
                                                [&](int row) { return nameOf(row) == name; });
                ASSERT_EQ(store.ItemCDS.Locate(name), found != reference.rows.end()) << name;
                if (found != reference.rows.end()) {
                    reference.current = static_cast<std::size_t>(found - reference.rows.begin());
                    reference.eof = false;
                    file = 0;
                }
            } else if (operation < 8) {
                store.ItemCDS.First();
                reference.First();
                file = 0;
            } else {
                store.AddfilesCDS.Next();
                const std::size_t files = reference.rows.empty() ? 0 : reference.rows[reference.current] % 3;
                if (file + 1 < files) {
                    ++file;
                }
            }

            ASSERT_EQ(store.ItemCDS.Eof(), reference.eof) << "step " << step;
            ASSERT_EQ(store.ItemCDS.RecordCount(), reference.rows.size()) << "step " << step;
            if (reference.rows.empty()) {
                ASSERT_EQ(store.ItemCDS.Current().name, "");
                ASSERT_EQ(store.AddfilesCDS.RecordCount(), 0u);
                continue;
            }
            const int row = reference.rows[reference.current];
            ASSERT_EQ(store.ItemCDS.Current().version, std::to_string(row)) << "step " << step;
            ASSERT_EQ(store.AddfilesCDS.RecordCount(), static_cast<std::size_t>(row % 3));
            if (row % 3 > 0) {
                ASSERT_EQ(store.AddfilesCDS.Current().installpath,
                          "{app}\\help\\" + std::to_string(row) + "-" + std::to_string(file));
            }
        }
        std::vector<std::string> left;
        for (int row : reference.rows) {
            left.push_back(nameOf(row));
        }
        EXPECT_EQ(Names(store), left);
    }
}

TEST(UpdaterDM, NamesLongerThanTwentyCharactersPairAcrossStores) {
    const std::vector<std::string> names = {"shipsimportwizard.bpl", "warehousereconciliation.bpl",
                                            "corelib.bpl"};
    TUpdaterDM installed;
    TUpdaterDM server;
    ASSERT_TRUE(installed.LoadXml(InstalledManifest(names)));
    std::string items;
    for (const auto& name : names) {
        items += ServerItem("wizard", name, "7." + std::to_string(name.size()));
    }
    ASSERT_TRUE(server.LoadXml(ManifestDocument(items)));
    for (installed.ItemCDS.First(); !installed.ItemCDS.Eof(); installed.ItemCDS.Next()) {
        const std::string_view name = installed.ItemCDS.Current().name;
        ASSERT_TRUE(server.ItemCDS.Locate(name)) << name;
        EXPECT_EQ(server.ItemCDS.Current().version, "7." + std::to_string(name.size()));
    }
}

TEST(UpdaterDM, AddFilesFollowTheCurrentItem) {
    TUpdaterDM store;
    ASSERT_TRUE(store.LoadXml(ServerManifest()));
    auto& files = store.AddfilesCDS;
    EXPECT_TRUE(files.Eof());  // corelib.bpl has none

    ASSERT_TRUE(store.ItemCDS.Locate("printlib.bpl"));
    std::vector<std::string> seen;
    for (files.First(); !files.Eof(); files.Next()) {
        seen.emplace_back(files.Current().installpath);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"{app}\\help\\mainreport.rav", "{app}\\help\\toc.xml"}));
    EXPECT_EQ(files.Current().prompt, "Zameniti \"toc\" & indeks?");  // stays on the last row
    files.Next();
    EXPECT_TRUE(files.Eof());

    store.ItemCDS.Next();  // guide.bpl: its own add-file, from the first
    EXPECT_FALSE(files.Eof());
    EXPECT_EQ(files.RecordCount(), 1u);
    EXPECT_EQ(files.Current().installpath, "{app}\\help\\guide.chm");

    store.ItemCDS.Next();  // Guide.bpl has none
    files.First();
    EXPECT_TRUE(files.Eof());
    EXPECT_EQ(files.RecordCount(), 0u);

    ASSERT_TRUE(store.ItemCDS.Locate("printlib.bpl"));
    files.Next();
    ASSERT_TRUE(store.ItemCDS.Locate("printlib.bpl"));  // locating again starts its add-files over
    EXPECT_EQ(files.Current().installpath, "{app}\\help\\mainreport.rav");

    store.ItemCDS.Delete();  // the following item's add-files are shown
    EXPECT_EQ(store.ItemCDS.Current().name, "guide.bpl");
    EXPECT_EQ(files.Current().installpath, "{app}\\help\\guide.chm");
}

}  // namespace
}  // namespace korvel
