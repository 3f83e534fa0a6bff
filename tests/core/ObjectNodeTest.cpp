#include "core/ObjectNode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "CoreFixtures.h"
#include "core/Command.h"
#include "core/Variables.h"
#include "base/Exceptions.h"
#include "core/Writer.h"

namespace korvex {
namespace {

using testing::TBox;
using testing::TThing;

// Runs a dotted command line against one object the way the interpreter
// would: path words, unquoted parameters, the raw text after the first word.
std::string RunLine(TObjectLeaf& obj, const std::string& line) {
    TStringArray words = Explode(line, ' ', '"');
    if (words.empty()) return obj.Run({}, {}, "");
    const std::string paramStr = line.substr(std::min(words[0].size() + 1, line.size()));
    TrimWsQuotes(words);
    TStringArray cmd = Explode(words[0], '.', '"');
    return obj.Run(cmd, RemoveFirst(words), paramStr);
}

// A node and its children live on the heap as in the daemon; the fixture
// frees whatever is left.
class TreeTest : public ::testing::Test {
protected:
    void TearDown() override {
        Root.FreeChildren();
        for (auto* orphan : Orphans) delete orphan;
    }
    TThing* Add(const std::string& name) {
        auto* child = new TThing(name);
        Root.Add(child);
        return child;
    }
    TBox Root{"root"};
    std::vector<TObjectLeaf*> Orphans;
};

TEST_F(TreeTest, AddMakesNamesUniqueWithoutRegardToCase) {
    EXPECT_EQ(Add("srv")->Name(), "srv");
    EXPECT_EQ(Add("SRV")->Name(), "SRV2");
    EXPECT_EQ(Add("srv")->Name(), "srv3");
    EXPECT_EQ(Root.FindObjectByName("sRv2")->Name(), "SRV2");
}

// A name is found in any ASCII case, and only so: bytes that differ from
// a letter by the case bit alone ('@' and '`', '[' and '{') or letters
// outside ASCII stay apart; the first child in list order that holds it is
// the one found, through renames and removals.
TEST_F(TreeTest, FindObjectByNameFoldsAsciiCaseAlone) {
    struct Case {
        const char* held;
        const char* asked;
        bool found;
    };
    const Case cases[] = {
        {"Srv_1", "sRV_1", true},  {"a@b", "A@B", true},      {"a@b", "a`b", false},
        {"[x]", "[X]", true},      {"[x]", "{x}", false},     {"\xc3\x84rger", "\xc3\xa4rger", false},
        {"\xc3\x84rger", "\xc3\x84RGER", true}, {"zz", "zz ", false}, {"Z", "z", true},
    };
    for (const Case& c : cases) {
        TThing* child = Add(c.held);
        EXPECT_EQ(Root.FindObjectByName(c.asked), c.found ? child : nullptr) << c.held << " / " << c.asked;
        delete child;
        EXPECT_EQ(Root.FindObjectByName(c.held), nullptr) << c.held;
    }
    TThing* first = Add("two");
    TThing* second = Add("other");
    second->SetName("TWO");   // a rename in place takes the name as given
    EXPECT_EQ(Root.FindObjectByName("Two"), first);
    delete first;
    EXPECT_EQ(Root.FindObjectByName("two"), second);
    second->SetName("three");
    EXPECT_EQ(Root.FindObjectByName("two"), nullptr);
    EXPECT_EQ(Root.FindObjectByName("THREE"), second);
}

// The free name is the first of name, name2, name3, ... that no child holds
// (any case), whatever came and went before: a model that tries them one by
// one runs beside the node through adds, removals and renames.
TEST_F(TreeTest, FreeNamesStayTheFirstFreeSuffixThroughRemovalsAndRenames) {
    const char* const bases[] = {"a", "A", "a2", "a1", "a10", "b", "x9", "[2]"};
    std::vector<TThing*> children;
    auto held = [&](const std::string& name) {
        for (TThing* c : children)
            if (InsensitiveCompare(c->Name(), name)) return true;
        return false;
    };
    auto firstFree = [&](const std::string& base) {
        std::string candidate = base;
        for (int n = 2; held(candidate); ++n) candidate = base + std::to_string(n);
        return candidate;
    };
    std::uint32_t seed = 7;
    auto next = [&](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    for (int step = 0; step < 3000; ++step) {
        const std::string base = bases[next(std::size(bases))];
        const std::uint32_t what = next(10);
        if (what < 6 || children.empty()) {
            const std::string expected = firstFree(base);
            children.push_back(Add(base));
            ASSERT_EQ(children.back()->Name(), expected) << "step " << step;
        } else if (what < 9) {
            const std::size_t at = next(static_cast<std::uint32_t>(children.size()));
            delete children[at];
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            // A rename in place takes the name as given, a sibling's too.
            children[next(static_cast<std::uint32_t>(children.size()))]->SetName(base);
        }
    }
    ASSERT_EQ(Root.Count(), static_cast<int>(children.size()));
}

TEST_F(TreeTest, ThousandsOfOneNameTakeTheirSuffixesInTurn) {
    std::vector<TThing*> same;
    for (int i = 0; i < 5000; ++i) same.push_back(Add("a"));
    EXPECT_EQ(same[1]->Name(), "a2");
    EXPECT_EQ(same.back()->Name(), "a5000");
    delete same[16];  // a17
    delete same[40];  // a41
    EXPECT_EQ(Add("A")->Name(), "A17");
    EXPECT_EQ(Add("a")->Name(), "a41");
    EXPECT_EQ(Add("a")->Name(), "a5001");
    EXPECT_EQ(Root.FindObjectByName("a4999"), same[4998]);
}

// A name from outside never hides what the node answers itself, nor reads
// as an id; an operator's child keeps the name it is given.
TEST(TreeNames, NamesFromOutsideKeepClearOfTheNodesOwnWords) {
    TBox box("box", false, true);
    box.Variables()->SetPair("Limit", "7");
    struct Case {
        const char* Wanted;
        const char* Given;
    } cases[] = {
        {"disable", "disable2"}, {"HELP", "HELP2"},   {"list", "list2"},       {"var", "var2"},
        {"settings", "settings2"}, {"limit", "limit2"}, {"[1]", "[1]2"},       {"[-3]", "[-3]2"},
        {"[x]", "[x]"},          {"plain", "plain"},  {"disable2", "disable22"},
    };
    for (const auto& c : cases) {
        auto* child = new TThing(c.Wanted);
        child->NamedFromOutside = true;
        box.Add(child);
        EXPECT_EQ(child->Name(), c.Given) << c.Wanted;
    }
    EXPECT_EQ(RunLine(box, "help").rfind("Commands available", 0), 0u);
    EXPECT_EQ(RunLine(box, "limit"), "\"7\"");
    EXPECT_EQ(RunLine(box, "[1]"), "[1] disable2");
    EXPECT_EQ(RunLine(box, "[1]2"), "[7] [1]2");

    // A rename from outside is mended the same way; the name a child has
    // already stays its own.
    TThing* plain = dynamic_cast<TThing*>(box.FindObjectByName("plain"));
    plain->SetName("Limit");
    EXPECT_EQ(plain->Name(), "Limit3");
    plain->SetName("Limit");
    EXPECT_EQ(plain->Name(), "Limit3");
    plain->SetName("count");
    EXPECT_EQ(plain->Name(), "count2");

    auto* own = new TThing("disable");
    box.Add(own);
    EXPECT_EQ(own->Name(), "disable");
    box.FreeChildren();
}

TEST_F(TreeTest, AddingTwiceKeepsOneEntryAndCallsChildAddedOnce) {
    TThing* a = Add("a");
    EXPECT_TRUE(Root.Add(a));
    EXPECT_EQ(Root.Count(), 1);
    EXPECT_EQ(Root.ChildAddedCalls, 1);
    EXPECT_EQ(a->Name(), "a");
}

TEST_F(TreeTest, IdsComeFromAddOnlyAndAreNeverReused) {
    TThing* a = Add("a");
    TThing* b = Add("b");
    EXPECT_EQ(a->Id(), 1);
    EXPECT_EQ(b->Id(), 2);
    delete a;
    EXPECT_EQ(Add("c")->Id(), 3);

    auto* joined = new TThing("joined");
    joined->SetParent(&Root);
    EXPECT_EQ(joined->Id(), 0);
    EXPECT_EQ(joined->Parent(), &Root);
    EXPECT_EQ(RunLine(Root, "list"), "[2] b\n[3] c\n[0] joined\n");
    EXPECT_EQ(RunLine(*joined, "id"), "Unknown command");
    EXPECT_EQ(RunLine(*joined, "info"), "joined");
    EXPECT_EQ(RunLine(*b, "id"), "2");
    EXPECT_EQ(RunLine(*b, "info"), "[2] b");
}

TEST_F(TreeTest, SquareBracketsSelectByIdAndOnlyProperIdsCount) {
    Add("one");
    Add("two");
    Add("three");
    auto* noId = new TThing("noid");
    noId->SetParent(&Root);
    struct Case {
        const char* Line;
        const char* Answer;
    } cases[] = {
        {"[3]", "[3] three"},
        {"[3].self", "root.three"},
        {"[0]", "noid"},
        {"[9]", "child with ID 9 not found"},
        {"[-5]", "child with ID -5 not found"},
        {"[-1]", "Unknown command"},
        {"[x]", "Unknown command"},
        {"[]", "Unknown command"},
    };
    for (const auto& c : cases) EXPECT_EQ(RunLine(Root, c.Line), c.Answer) << c.Line;
}

TEST_F(TreeTest, ListCountAndAllOnEmptyAndFilledNodes) {
    EXPECT_EQ(RunLine(Root, "list"), "");
    EXPECT_EQ(RunLine(Root, "count"), "0");
    Add("a");
    Add("b");
    EXPECT_EQ(RunLine(Root, "ls"), "[1] a\n[2] b\n");
    EXPECT_EQ(RunLine(Root, "dir"), "[1] a\n[2] b\n");
    EXPECT_EQ(RunLine(Root, "count"), "2");
    EXPECT_EQ(RunLine(Root, "all.info"), "[1] a\n    [1] a\n\n[2] b\n    [2] b\n\n");
    EXPECT_EQ(RunLine(Root, "all.status x y"), "[1] a\n    status of a:x y\n\n[2] b\n    status of b:x y\n\n");
}

TEST_F(TreeTest, ChildrenShadowLeafCommandsButNotNodeCommands) {
    Add("help");
    Add("list");
    EXPECT_EQ(RunLine(Root, "help"), "[1] help");
    EXPECT_EQ(RunLine(Root, "list"), "[1] help\n[2] list\n");
}

TEST_F(TreeTest, PathsFollowParentsRootsAndRenames) {
    auto* inner = new TBox("inner", true, true);
    Root.Add(inner);
    auto* leaf = new TThing("leaf", true, true);
    inner->Add(leaf);
    EXPECT_EQ(leaf->GetPath(), "root.inner.leaf");
    EXPECT_EQ(leaf->Variables()->Path, "root.inner.leaf.var");
    EXPECT_EQ(leaf->Log()->Path(), "root.inner.leaf.log");
    inner->SetName("box");
    EXPECT_EQ(leaf->Variables()->Path, "root.box.leaf.var");
    EXPECT_EQ(inner->Log()->Path(), "root.box.log");

    Root.SetRoot("top");
    Root.UpdateNames();
    EXPECT_EQ(leaf->GetPath(), "top.root.box.leaf");
    EXPECT_EQ(leaf->Variables()->Path, "top.root.box.leaf.var");
    Root.SetRoot("");

    inner->Remove(leaf);
    Orphans.push_back(leaf);
    EXPECT_EQ(leaf->Parent(), nullptr);
    EXPECT_EQ(leaf->Variables()->Path, "leaf.var");
}

TEST_F(TreeTest, SetParentMovesAnObjectAndKeepsItsId) {
    TBox other("other");
    TThing* a = Add("a");
    Add("b");
    auto* b2 = new TThing("b");
    b2->SetParent(&other);
    a->SetParent(&other);
    EXPECT_FALSE(Root.Has(a));
    EXPECT_TRUE(other.Has(a));
    EXPECT_EQ(a->Id(), 1);
    EXPECT_EQ(a->GetPath(), "other.a");
    b2->SetParent(&Root);  // a sibling of that name is there: the name changes
    EXPECT_EQ(b2->Name(), "b2");
    EXPECT_EQ(b2->Id(), 0);
    other.FreeChildren();
}

TEST_F(TreeTest, RemoveAndClearFreeNothing) {
    TThing* a = Add("a");
    TThing* b = Add("b");
    Root.Remove(a);
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(Root.Count(), 1);
    Root.Clear();
    EXPECT_EQ(b->Parent(), nullptr);
    EXPECT_EQ(Root.Count(), 0);
    Orphans = {a, b};
}

TEST_F(TreeTest, FreeChildrenFreesEveryChild) {
    const std::size_t before = TObject::LiveCount();
    Add("a");
    Add("b");
    Add("c");
    Root.FreeChildren();
    EXPECT_EQ(Root.Count(), 0);
    EXPECT_EQ(TObject::LiveCount(), before);
}

TEST_F(TreeTest, AFreedNodeLetsGoOfItsChildren) {
    auto* box = new TBox("box");
    Root.Add(box);
    auto* child = new TThing("child", false, true);
    box->Add(child);
    delete box;
    EXPECT_EQ(child->Parent(), nullptr);
    EXPECT_EQ(child->GetPath(), "child");
    EXPECT_EQ(child->Variables()->Path, "child.var");
    delete child;  // would reach the freed node if it still knew it
    EXPECT_EQ(Root.Count(), 0);
}

TEST_F(TreeTest, ChildAtAndSnapshot) {
    TThing* a = Add("a");
    TThing* b = Add("b");
    EXPECT_EQ(Root.ChildAt(1), b);
    EXPECT_EQ(Root.ChildAt(2), nullptr);
    EXPECT_EQ(Root.ChildAt(-1), nullptr);
    TObjectArray snapshot;
    Root.ChildSnapshot(snapshot);
    EXPECT_EQ(snapshot, (TObjectArray{a, b}));
    EXPECT_EQ(Root.FindObjectByID(2), b);
    EXPECT_EQ(Root.FindObjectByID(7), nullptr);
}

// The base classes answer the sentinel; only concrete classes turn it into text.
TEST(TreeBase, UnhandledCommandsAnswerTheSentinel) {
    struct TBare : TObjectNode {
        TBare() : TObjectNode(false, {}) {}
        std::string TypeName() const override { return "Bare"; }
    } bare;
    EXPECT_EQ(NO_EXECUTE_REPLY, std::string(4, '\0'));
    EXPECT_EQ(bare.Run({"nosuch"}, {}, ""), NO_EXECUTE_REPLY);
    EXPECT_EQ(bare.Run({"destroy"}, {}, ""), NO_EXECUTE_REPLY);
    EXPECT_EQ(bare.Run({"enable"}, {}, ""), NO_EXECUTE_REPLY);
    EXPECT_EQ(bare.Run({"settings", "x"}, {}, ""), "unknown command");
}

TEST(TreeLeaf, BuiltInCommandsFollowThePermissions) {
    TBox parent("p");
    auto* s1 = new TThing("s1", false, false);
    s1->Type = "Game Server";
    parent.Add(s1);
    parent.Add(new TThing("S2"));

    EXPECT_EQ(RunLine(*s1, "name s2"), "Name change not allowed");
    s1->CanRename = true;
    struct Case {
        const char* Line;
        const char* Answer;
    } cases[] = {
        {"", "[1] s1"},
        {"self", "p.s1"},
        {"name", "s1"},
        {"name s2", "Game Server by \"s2\" name already exists"},
        {"name S1", "Game Server by \"S1\" name already exists"},
        {"name a b", "Bad param count"},
        {"enable", "Unknown command"},
        {"destroy", "Unknown command"},
        {"name s3", "Game Server name \"s1\" changed to \"s3\""},
        {"self", "p.s3"},
    };
    for (const auto& c : cases) EXPECT_EQ(RunLine(*s1, c.Line), c.Answer) << c.Line;

    s1->CanEnable = true;
    EXPECT_EQ(RunLine(*s1, "info"), "[1] s3 [DISABLED]");
    EXPECT_EQ(RunLine(*s1, "ENABLE"), "enabled");
    EXPECT_EQ(RunLine(*s1, "info"), "[1] s3 [ENABLED]");
    EXPECT_EQ(RunLine(*s1, "disable"), "disabled");
    EXPECT_FALSE(s1->Enabled());

    parent.FreeChildren();
}

TEST(TreeLeaf, EnableAnswersTheStateAClassAccepted) {
    struct TStubborn : TThing {
        TStubborn() : TThing("stubborn") { CanEnable = true; }
        void SetEnabled(bool) override {}
    } obj;
    EXPECT_EQ(RunLine(obj, "enable"), "disabled");
}

TEST(TreeLeaf, DestroyFreesTheObjectAndAnswersDestroyed) {
    TBox parent("p");
    auto* victim = new TThing("victim", true, true);
    victim->CanDestroy = true;
    parent.Add(victim);
    const THandle h = victim->Handle();
    EXPECT_EQ(RunLine(*victim, "close"), RS_DESTROYED);
    EXPECT_EQ(TObject::Resolve(h), nullptr);
    EXPECT_EQ(parent.Count(), 0);
}

TEST(TreeLeaf, HelpTablesListWhatTheObjectOffers) {
    TThing bare("bare");
    EXPECT_EQ(RunLine(bare, "help"),
              "Commands available             Description\n"
              "------------------             -----------\n"
              "Info                           Information\n"
              "help [command]                 Help about a command\n"
              "self                           Path to self\n");
    EXPECT_EQ(RunLine(bare, "help name enable"), "sorry, no help available\nEnable Thing\n\n");
    EXPECT_EQ(RunLine(bare, "help INFO"), "Few lines of info.\n\n");

    TBox parent("p");
    auto* full = new TThing("full", true, true);
    full->CanDestroy = full->CanRename = full->CanEnable = true;
    parent.Add(full);
    EXPECT_EQ(RunLine(*full, "help.whatever"),
              "Commands available             Description\n"
              "------------------             -----------\n"
              "Info                           Information\n"
              "help [command]                 Help about a command\n"
              "self                           Path to self\n"
              "id                             Get ID of this Thing\n"
              "name <new name>                Change name\n"
              "Enable                         Enable Thing\n"
              "Disable                        Disable Thing\n"
              "log.help                       Help about logging of Thing\n"
              "var.help                       Help about variables of Thing\n"
              "destroy                        Remove this Thing\n");
    EXPECT_EQ(full->GetHelp("settings"),
              "settings, outputs settings of this Thing in ascii format\n"
              "settings.save, writes settings of this Thing into a file\n"
              "settings.load, loads settings from a file. (executes all lines)\n"
              "settings.load.nb, loads settings from a file in background (output is not written)\n");
    EXPECT_EQ(full->GetHelp("help"), "Help your self out :D\n");
    EXPECT_EQ(full->GetHelp("disable"), "Disable Thing\n");
    EXPECT_EQ(full->GetHelp("Disable"), "sorry, no help available");

    const std::string nodeHelp = RunLine(parent, "help");
    const std::string tail =
        "list                           List of Boxs\n"
        "count                          Return number of Boxs\n"
        "all                            Return all Boxs\n"
        "<name>                         Return Box by <name>\n"
        "[id]                           Return Box by [ID]\n";
    ASSERT_GE(nodeHelp.size(), tail.size());
    EXPECT_EQ(nodeHelp.substr(nodeHelp.size() - tail.size()), tail);
    EXPECT_EQ(nodeHelp.substr(0, nodeHelp.size() - tail.size()), bare.Help());
    parent.FreeChildren();
}

TEST(TreeLeaf, VariablesAnswerThroughVarAndThroughTheFallback) {
    TBox parent("p");
    auto* obj = new TThing("obj", false, true);
    parent.Add(obj);
    struct Case {
        const char* Line;
        const char* Answer;
    } cases[] = {
        {"greet hello there", "variable \"greet\" set as \"hello there\""},
        {"greet", "\"hello there\""},
        {"greet.noquotes", "hello there"},
        {"var.list", "\"greet\"=\"hello there\"\n"},
        {"var greet", "hello there"},
        {"nosuch", "Unknown command"},
        {"settings.SAVE f", "variable \"settings\" set as \"f\""},
    };
    for (const auto& c : cases) EXPECT_EQ(RunLine(*obj, c.Line), c.Answer) << c.Line;
    parent.FreeChildren();
}

TEST(TreeLeaf, OwnLogTakesWritersThatFollowTheObjectsPath) {
    TBox parent("p");
    auto* obj = new TThing("obj", true, false);
    obj->CanRename = true;
    parent.Add(obj);
    EXPECT_EQ(RunLine(*obj, "log.add out stdout"), "p.obj.log.out");
    ::testing::internal::CaptureStdout();
    obj->Writeln("from the object", MSG_GENERAL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "from the object\n");
    RunLine(*obj, "name renamed");
    EXPECT_EQ(RunLine(*obj, "log.out.self"), "p.renamed.log.out");
    EXPECT_EQ(RunLine(*obj, "settings"),
              "p.renamed.name renamed\np.renamed.log.add out stdout\np.renamed.log.out.TimeStamp disable\n"
              "p.renamed.log.out.TimeStampFormat \"yyyy-mm-dd hh:nn:ss\"\np.renamed.log.out.enable\n");
    parent.FreeChildren();
}

TEST(TreeLeaf, SettingsSaveAndLoad) {
    TBox parent("p");
    auto* obj = new TThing("obj", true, true);
    obj->CanRename = obj->CanEnable = true;
    parent.Add(obj);
    RunLine(*obj, "k v");
    RunLine(*obj, "enable");
    EXPECT_EQ(obj->Settings(), "p.obj.name obj\np.obj.var.set \"k\" \"v\"\n\n\np.obj.enable\n");
    EXPECT_EQ(RunLine(*obj, "settings"), "p.obj.name obj\np.obj.var.set \"k\" \"v\"\np.obj.enable\n");
    EXPECT_EQ(RunLine(parent, "settings"), "p.obj.name obj\np.obj.var.set \"k\" \"v\"\np.obj.enable\n");

    TThing plain("plain");
    EXPECT_EQ(RunLine(plain, "settings.save"), "Specify file name");
    EXPECT_EQ(RunLine(plain, "settings.load"), "Specify file name");
    EXPECT_EQ(RunLine(plain, "settings.load.NB"), "Specify file name");
    EXPECT_EQ(RunLine(plain, "settings.SAVE f"), "unknown command");
    EXPECT_EQ(RunLine(plain, "settings.load.later f"), "unknown command");

    const auto dir = std::filesystem::temp_directory_path() / ("korvex-tree-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "obj.cfg").string();
    EXPECT_EQ(RunLine(*obj, "settings.save " + file), "File " + file + " written (3 rows)");
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "p.obj.name obj\r\np.obj.var.set \"k\" \"v\"\r\np.obj.enable\r\n");
    std::filesystem::remove_all(dir);

    std::string blocking, background;
    SetFileLoader({[&](const std::string& f) {
                       blocking = f;
                       return std::string("loaded");
                   },
                   [&](const std::string& f) { background = f; }});
    EXPECT_EQ(RunLine(*obj, "settings.load a.cfg"), "loaded");
    EXPECT_EQ(blocking, "a.cfg");
    EXPECT_EQ(RunLine(*obj, "settings.load.nonblocking b.cfg"), "Loading file b.cfg");
    EXPECT_EQ(background, "b.cfg");
    SetFileLoader({});
    EXPECT_THROW(RunLine(*obj, "settings.load a.cfg"), EInvalidOperation);
    parent.FreeChildren();
}

}  // namespace
}  // namespace korvex
