// The script API of the core: the class library's string list and base
// classes, the object tree, the string functions and the writer, as scripts
// see them through "script.run"; each unit's compile half as typed from its
// description; objects scripts make and keep across their free.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "ScriptFixtures.h"
#include "core/ObjectNode.h"
#include "core/Timers.h"
#include "scriptengine/compiler/uKsC_Bindings.h"
#include "scripting/Script.h"
#include "scripting/ScriptObjects.h"
#include "scripting/bindings/BindingUnits.h"
#include "support/HttpRecorder.h"

namespace korvex::testing {
namespace {

TEST(ApiCoreListing, EachUnitDeclaresWhatItsDescriptionLists) {
    struct Case {
        const char* Unit;
        const char* Listing;
    };
    const Case cases[] = {
        {"uKsI_Object", R"(
class TObject 
method Procedure destroy
placeholder TPERSISTENT TObject
)"},
        {"uKsI_Utils", R"(
class TPersistent TObject
method Constructor Create
method Procedure Assign( Source : TPersistent)
method Function GetNamePath : string
class TStringList TPersistent
property Capacity Integer 0
property CommaText string 0
property Count Integer 1
property Delimiter Char 0
property DelimitedText string 0
property Names string Integer 1
property Objects TObject Integer 0
property QuoteChar Char 0
property Values string string 0
property Strings string Integer 0
property Text string 0
skipped property StringsAdapter IStringsAdapter 0
skipped property Duplicates TDuplicates 0
property Sorted Boolean 0
property CaseSensitive Boolean 0
skipped property OnChange TNotifyEvent 0
skipped property OnChanging TNotifyEvent 0
method Procedure Append( const S : string)
skipped method Procedure AddStrings( Strings : TStrings)
method Procedure BeginUpdate
method Procedure EndUpdate
skipped method Function Equals( Strings : TStrings) : Boolean
method Function GetText : PChar
method Function IndexOfName( const Name : string) : Integer
method Function IndexOfObject( AObject : TObject) : Integer
method Procedure LoadFromFile( const FileName : string)
skipped method Procedure LoadFromStream( Stream : TStream)
method Procedure Move( CurIndex, NewIndex : Integer)
method Procedure SaveToFile( const FileName : string)
skipped method Procedure SaveToStream( Stream : TStream)
method Procedure SetText( Text : PChar)
method Function Add( const S : string) : Integer
method Function AddObject( const S : string; AObject : TObject) : Integer
method Procedure Clear
method Procedure Delete( Index : Integer)
method Procedure Exchange( Index1, Index2 : Integer)
method Function Find( const S : string; var Index : Integer) : Boolean
method Function IndexOf( const S : string) : Integer
method Procedure Insert( Index : Integer; const S : string)
method Procedure InsertObject( Index : Integer; const S : string; AObject : TObject)
method Procedure Sort
skipped method Procedure CustomSort( Compare : TStringListSortCompare)
)"},
        {"uKsI_ObjectNode", R"(
constant NO_EXECUTE_REPLY String #0#0#0#0
placeholder TObjectNode TObject
placeholder TObjectLeaf TObject
class TObjectLeaf TObject
property Name String 0
property Parent TObjectNode 1
property Root String 1
property Path String 1
property Enabled Boolean 0
property Id Integer 1
method Procedure Writeln( Line : String; MessageType : Integer)
method Function Info : String
method Function Help : String
method Function GetHelp( Cmd : String) : String
method Function Settings : String
skipped method Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string
skipped method Constructor Create( CreateLog : Boolean; CreateVariable : TVariableClass)
type TObjectArray array of TObjectLeaf
class TObjectNode TObjectLeaf
method Function FindObjectByID( Id : Integer) : TObjectLeaf
method Function FindObjectByName( Name : String) : TObjectLeaf
method Procedure Remove( Obj : TObjectLeaf)
method Function Add( Obj : TObjectLeaf) : Boolean
method Function Has( Obj : TObjectLeaf) : Boolean
method Procedure Clear
method Function GetHelp( Cmd : String) : String
method Function Help : String
method Function Count : Integer
method Function Settings : String
skipped method Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string
skipped method Constructor Create( CreateLog : Boolean; CreateVariable : TVariableClass)
constant RS_DESTROYED String 'Destroyed'
)"},
        {"uKsI_StringFunctions", R"(
type TStringArray array of String
type TDataArray array of Byte
routine Procedure SeparateLine( Names : String; List : TStringList; Separator : Char; Quote : char)
routine Function Explode( Names : String; Separator : Char; Quote : char) : TStringArray
routine Function Implode( Lines : TStringArray; Glue : String) : String
routine Function Outfit( Lines : TStringArray; PreLine : String; PostLine : String) : TStringArray
routine Function Indent( Lines : TStringArray; Space : Integer) : TStringArray
routine Function IndentStr( Text : String; Space : Integer) : String
routine Function TrimWSQuoteStr( Line : String) : String
routine Procedure TrimWsQuotes( var Lines : TStringArray)
routine Function ByteStr( Int : Int64) : String
routine Function ReadDocument( url : String; const timeout : Integer; const UserAgent : String) : String
routine Function InsensitiveCompare( S1, S2 : String) : Boolean
routine Function RemoveFirst( Lines : TStringarray) : TStringArray
routine Function ParseSquareBracketedNumber( Str : String) : integer
routine Function CmdLineParams : TStringArray
routine Function RemoveEmptyLines( Text : String) : String
routine Function Join( Lines1, Lines2 : TStringArray) : TStringArray
routine Function SaveFile( const Filename : String; const Text : String; var Error : String) : Boolean
routine Function Contains( Search : String; From : TStringArray) : Boolean
routine Function LoadFile( const Filename : String; var Error : String) : String
routine Function BreakAddress( Address : String; var IP, Port : String) : Boolean
routine Function StrRep( const Str, SearchFor, ReplaceWith : String) : String
routine Function FixDelimiter( FileName : String) : String
routine Function WordWrap( const Line : String; MinWidth, MaxWidth : Integer) : TStringArray
routine Function FindFiles( const Filename : String) : TStringArray
routine Function WildCompare( CompareTo, WildString : String) : Boolean
routine Procedure CreateStringArray( Len : Integer; var newarray : TStringArray)
)"},
        {"uKsI_Writer", R"(
class TWriter TObject
property Path String 1
property TimeStampString String 0
property TimeStamp Boolean 0
property Id Integer 0
property Name String 0
property Enabled Boolean 0
method Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string
method Function Settings : String
method Procedure Writeln( Line : String; MessageType : Integer)
method Function Info : String
method Constructor Create
)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        std::istringstream in(c.Listing);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) expected.push_back(line);
        EXPECT_EQ(BindingUnitListing(c.Unit), expected) << c.Unit;
    }
}

// Scripts through the command interpreter: each case is the body of a main
// block with a few variables, its reply the lines it writes.
class ApiCore : public ScriptListFixture {
protected:
    struct Case {
        std::string Body;
        std::string Reply;
    };
    void RunCases(const std::string& vars, const std::vector<Case>& cases) {
        int n = 0;
        for (const Case& c : cases) {
            const std::string source = "var " + vars + ";\nbegin\n" + c.Body + "\nend.";
            EXPECT_EQ(Run("c" + std::to_string(++n), source), c.Reply) << c.Body;
        }
    }
};

const char* const kListVars = "sl, s2: TStringList; p: TPersistent; i: Integer; s: String";

TEST_F(ApiCore, StringListRules) {
    RunCases(kListVars, {
        {"sl := TStringList.Create; sl.Add('b'); sl.Add('a'); sl[0] := 'c'; Writeln(sl.Text + IntToStr(sl.Count));",
         "c\na\n2\n"},
        // Sorted: Add of a string already there answers its index.
        {"sl := TStringList.Create; sl.Sorted := True; sl.Add('b'); sl.Add('a');"
         "Writeln(IntToStr(sl.Add('B')) + ' ' + sl.CommaText);",
         "1 a,b\n"},
        // Off: ASCII upper case, then bytes ('_' after 'B'); on: bytes.
        {"sl := TStringList.Create; sl.Sorted := True; sl.Add('b'); sl.Add('_'); sl.Add('A'); Writeln(sl.CommaText);",
         "A,b,_\n"},
        {"sl := TStringList.Create; sl.CaseSensitive := True; sl.Sorted := True; sl.Add('b'); sl.Add('B'); sl.Add('a');"
         "Writeln(sl.CommaText);",
         "B,a,b\n"},
        {"sl := TStringList.Create; sl.CommaText := 'c,a,b'; sl.Move(0, 2); sl.Exchange(0, 1); sl.Insert(0, 'z');"
         "sl.Delete(1); sl.Append('y'); Writeln(sl.CommaText); sl.Sort; Writeln(sl.CommaText + IntToStr(sl.IndexOf('Z')));",
         "z,a,c,y\na,c,y,z3\n"},
        // Find: binary when sorted, the var parameter written back either way.
        {"sl := TStringList.Create; sl.Sorted := True; sl.Add('c'); sl.Add('a');"
         "if not sl.Find('b', i) then Writeln(IntToStr(i)); if sl.Find('C', i) then Writeln(IntToStr(i));",
         "1\n1\n"},
        {"sl := TStringList.Create; sl.Add('c'); sl.Add('a'); if sl.Find('a', i) then Writeln(IntToStr(i));", "1\n"},
        // Quoting: blanks, quotes and delimiters; a lone empty item.
        {"sl := TStringList.Create; sl.Add('a b'); sl.Add(''); sl.Add('c\"d'); Writeln(sl.CommaText);"
         "sl.Clear; sl.Add(''); Writeln(sl.CommaText);",
         "\"a b\",,\"c\"\"d\"\n\"\"\n"},
        {"sl := TStringList.Create; sl.CommaText := 'a b,,\"c,d\" e,'; Writeln(IntToStr(sl.Count) + ':' + sl.Text);",
         "6:a\nb\n\nc,d\ne\n\n\n"},
        {"sl := TStringList.Create; sl.Delimiter := ';'; sl.QuoteChar := ''''; sl.Add('x;y'); sl.Add('z');"
         "Writeln(sl.DelimitedText + ' ' + sl.Delimiter + sl.QuoteChar);"
         "sl.DelimitedText := '''p;q'';r'; Writeln(sl[0]);",
         "'x;y';z ;'\np;q\n"},
        // Names and values at the first "="; an empty value deletes.
        {"sl := TStringList.Create; sl.Add('k=v'); sl.Add('n=m=o'); sl.Add('plain');"
         "Writeln(sl.Names[1] + ' ' + sl.Values['n'] + ' ' + IntToStr(sl.IndexOfName('k')) + ' [' + sl.Names[2] + ']');"
         "sl.Values['k'] := ''; sl.Values['new'] := 'x'; Writeln(sl.CommaText);",
         "n m=o 0 []\nn=m=o,plain,new=x\n"},
        // Lines break at CR LF, LF or CR; NUL is an ordinary byte, but
        // GetText answers and SetText takes a C string.
        {"sl := TStringList.Create; sl.Text := 'a'#0'b'#13#10'c'#13'd'#10; Writeln(IntToStr(Length(sl[0])) + IntToStr(sl.Count));"
         "Writeln(IntToStr(Length(sl.GetText))); sl.SetText('x'#0'y'); Writeln(sl.Text);",
         "33\n1\nx\n\n"},
        {"sl := TStringList.Create; s2 := TStringList.Create; sl.Add('a'); sl.Sorted := True; s2.Assign(sl);"
         "Writeln(s2.Text + s2.GetNamePath); if not s2.Sorted then Writeln('unsorted');",
         "a\nTStringList\nunsorted\n"},
        {"sl := TStringList.Create; sl.BeginUpdate; sl.Add('a'); sl.EndUpdate; sl.EndUpdate; sl.Capacity := 10;"
         "Writeln(IntToStr(sl.Capacity) + IntToStr(sl.Count));",
         "101\n"},
    });
}

TEST_F(ApiCore, StringListErrorsReachTheScript) {
    const std::string sorted = "sl := TStringList.Create; sl.Add('b'); sl.Add('a'); sl.Sorted := True; ";
    const std::string catchIt = " except Writeln(ExceptionToString(ExceptionType, ExceptionParam)); end; Writeln(sl.CommaText);";
    RunCases(kListVars, {
        {sorted + "try sl.Insert(0, 'z');" + catchIt, "Operation not allowed on sorted list\na,b\n"},
        {sorted + "try sl.Move(0, 1);" + catchIt, "Operation not allowed on sorted list\na,b\n"},
        {sorted + "try sl.Exchange(0, 1);" + catchIt, "Operation not allowed on sorted list\na,b\n"},
        {sorted + "try sl[0] := 'z';" + catchIt, "Operation not allowed on sorted list\na,b\n"},
        {sorted + "try sl.InsertObject(0, 'z', nil);" + catchIt, "Operation not allowed on sorted list\na,b\n"},
        {sorted + "try Writeln(sl[2]);" + catchIt, "List index out of bounds (2)\na,b\n"},
        {sorted + "try sl.Delete(-1);" + catchIt, "List index out of bounds (-1)\na,b\n"},
        {sorted + "try sl.Capacity := 1;" + catchIt, "List capacity out of bounds (1)\na,b\n"},
        {sorted + "try sl.Capacity := 2000000000;" + catchIt, "Out of memory in TSTRINGLIST.CAPACITY: a value of 80000000000 bytes is over the limit of one value (256 MiB)\na,b\n"},
        {sorted + "p := TPersistent.Create; try p.Assign(sl);" + catchIt, "Cannot assign a TStringList to a TPersistent\na,b\n"},
        {sorted + "try sl.Assign(nil);" + catchIt, "Cannot assign a nil to a TStringList\na,b\n"},
        // Uncaught, the run fails with the host's message.
        {sorted + "sl.Insert(0, 'z');", "Failed to execute script: Operation not allowed on sorted list"},
    });
}

TEST_F(ApiCore, StringListObjectsAreHandles) {
    RunCases(kListVars, {
        {"sl := TStringList.Create; s2 := TStringList.Create; sl.Add('none'); sl.AddObject('x', s2);"
         "sl.InsertObject(0, 'y', sl); Writeln(IntToStr(sl.IndexOfObject(s2)) + IntToStr(sl.IndexOfObject(sl)));"
         "if sl.Objects[2] = s2 then Writeln('same'); if sl.Objects[1] = nil then Writeln('none');"
         "s2.destroy; if sl.Objects[2] = nil then Writeln('gone'); sl.Objects[1] := sl; Writeln(IntToStr(sl.IndexOfObject(sl)));",
         "20\nsame\nnone\ngone\n0\n"},
    });
}

TEST_F(ApiCore, StringListFiles) {
    const std::string file = Files.Path + "/list.txt";
    const std::string missing = Files.Path + "/no/such/dir/list.txt";
    RunCases(kListVars, {
        {"sl := TStringList.Create; sl.Add('one'); sl.Add('t'#0'o'); sl.SaveToFile('" + file + "');"
         "s2 := TStringList.Create; s2.LoadFromFile('" + file + "'); Writeln(IntToStr(s2.Count) + IntToStr(Length(s2[1])));",
         "23\n"},
        {"sl := TStringList.Create; try sl.SaveToFile('" + missing + "'); except Writeln(ExceptionParam); end;"
         "try sl.LoadFromFile('" + missing + "'); except Writeln(ExceptionParam); end;",
         "No such file or directory\nNo such file or directory\n"},
    });
}

// A FIFO would block the read, and so the daemon, until a writer came.
TEST_F(ApiCore, ScriptsReadRegularFilesOnly) {
    const std::string fifo = Files.Path + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunCases("sl: TStringList; s, e: String", {
        {"s := LoadFile('" + fifo + "', e); Writeln(e + '[' + s + ']');", "Not a regular file[]\n"},
        {"s := LoadFile('/dev/zero', e); Writeln(e);", "Not a regular file\n"},
        {"sl := TStringList.Create; try sl.LoadFromFile('" + fifo + "'); except Writeln(ExceptionParam); end;",
         "Not a regular file\n"},
    });
}

TEST_F(ApiCore, ObjectTreeConstants) {
    RunCases("s: String; i: Integer", {
        {"s := NO_EXECUTE_REPLY; for i := 1 to Length(s) do if s[i] = #0 then Writeln(IntToStr(i));"
         "Writeln(RS_DESTROYED);",
         "1\n2\n3\n4\nDestroyed\n"},
    });
}

TEST_F(ApiCore, SkippedMembersAndUndeclaredRoutinesDoNotCompile) {
    struct Case {
        const char* Source;
        bool Compiles;
    };
    const Case cases[] = {
        {"var l: TObjectLeaf; a: TStringArray; begin Writeln(l.Run(a, a, '')); end.", false},
        {"var n: TObjectNode; a: TStringArray; begin Writeln(n.Run(a, a, '')); end.", false},
        {"var w: TWriter; a: TStringArray; begin Writeln(w.Run(a, a, '')); end.", true},
        {"var sl: TStringList; begin sl.AddStrings(sl); end.", false},
        {"var sl: TStringList; begin if sl.Equals(sl) then Writeln('x'); end.", false},
        {"var sl: TStringList; begin sl.OnChange := nil; end.", false},
        {"var sl: TStringList; begin sl.Duplicates := 0; end.", false},
        {"var sl: TStringList; begin sl := TStringList.Create; sl[0] := sl[1]; end.", true},
        {"var l: TObjectLeaf; begin l := TObjectLeaf.Create(False, nil); end.", false},
        {"begin if GetWriterList = nil then Writeln('x'); end.", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = Files.Write("t" + std::to_string(++n) + ".pas", c.Source);
        const std::string answer = Cmd("script.test " + file);
        EXPECT_EQ(answer == "no errors found.", c.Compiles) << c.Source << "\n" << answer;
    }
    const std::string file = Files.Write("writers.pas", "begin if GetWriterList = nil then Writeln('x'); end.");
    EXPECT_NE(Cmd("script.test " + file).find("Unknown identifier 'GetWriterList'"), std::string::npos)
        << Cmd("script.test " + file);
}

TEST_F(ApiCore, StringFunctions) {
    const std::string file = Files.Path + "/saved.txt";
    RunCases("sl: TStringList; a, b: TStringArray; s, e, ip, port: String; i: Integer", {
        // SeparateLine appends to what the list holds.
        {"sl := TStringList.Create; sl.Add('x'); SeparateLine('a,\"b,c\",,d', sl, ',', '\"'); Writeln(sl.CommaText);",
         "x,a,\"\"\"b,c\"\"\",d\n"},
        {"a := Explode('a;b;;c', ';', '\"'); Writeln(IntToStr(GetArrayLength(a)) + Implode(a, '+'));", "3a+b+c\n"},
        {"a := Explode('p q', ' ', '\"'); b := Outfit(a, '<', '>'); Writeln(Implode(b, '') + Implode(Indent(a, 2), '|'));",
         "<p><q>  p|  q\n"},
        {"Writeln('[' + IndentStr('x'#10'y', 1) + ']');", "[ x\n y\n]\n"},
        {"a := Explode(' \"a\" ; b ', ';', #0); TrimWsQuotes(a); Writeln(Implode(a, ',') + TrimWSQuoteStr(' \"q\" '));",
         "a,bq\n"},
        {"Writeln(ByteStr(1536) + ' ' + ByteStr(10));", "1.5 kB 10 Bytes\n"},
        {"if InsensitiveCompare('AbC', 'aBc') then Writeln('same'); if not InsensitiveCompare('a', 'ab') then Writeln('differ');",
         "same\ndiffer\n"},
        {"a := RemoveFirst(Explode('1,2,3', ',', '\"')); b := Join(a, a); Writeln(Implode(b, ''));"
         "if Contains('3', a) then Writeln('has'); if not Contains('1', a) then Writeln('not');",
         "2323\nhas\nnot\n"},
        {"Writeln(IntToStr(ParseSquareBracketedNumber('[12]')) + IntToStr(ParseSquareBracketedNumber('12')));", "12-1\n"},
        {"Writeln(RemoveEmptyLines('a'#10#10'b'#10));", "a\nb\n\n"},
        {"if BreakAddress('10.0.0.1:27960', ip, port) then Writeln(ip + ' ' + port);", "10.0.0.1 27960\n"},
        {"Writeln(StrRep('aXbxc', 'x', '--') + FixDelimiter('a\\b'));", "a--b--ca/b\n"},
        {"a := WordWrap('one two three', 1, 7); Writeln(Implode(a, '|'));", "one|two|three\n"},
        {"if WildCompare('server.cfg', '*.CFG') then Writeln('match'); if not WildCompare('a', 'b*') then Writeln('no');",
         "match\nno\n"},
        {"CreateStringArray(3, a); Writeln(IntToStr(GetArrayLength(a)));", "3\n"},
        {"if SaveFile('" + file + "', 'x'#0'y', e) then s := LoadFile('" + file + "', e);"
         "Writeln(IntToStr(Length(s)) + '[' + e + ']'); a := FindFiles('" + Files.Path + "/*.txt'); Writeln(IntToStr(GetArrayLength(a)));"
         "s := LoadFile('" + Files.Path + "/none', e); if e <> '' then Writeln('error');",
         "3[]\n1\nerror\n"},
    });
}

TEST_F(ApiCore, SizesPastTheValueLimitFailBeforeAnythingIsAllocated) {
    const std::string catchIt = " except Writeln(ExceptionToString(ExceptionType, ExceptionParam)); end;";
    RunCases("a: TStringArray; s: String", {
        {"try CreateStringArray(2000000000, a);" + catchIt + " Writeln(IntToStr(GetArrayLength(a)));",
         "Out of memory in CREATESTRINGARRAY: a value of 16000000000 bytes is over the limit of one value (256 MiB)\n0\n"},
        {"a := Explode('x,y', ',', '\"'); try a := Indent(a, 2000000000);" + catchIt,
         "Out of memory in INDENT: a value of 4000000002 bytes is over the limit of one value (256 MiB)\n"},
        {"try s := IndentStr('x'#10'y', 200000000);" + catchIt,
         "Out of memory in INDENTSTR: a value of 400000005 bytes is over the limit of one value (256 MiB)\n"},
        {"a := Explode('x,y', ',', '\"'); try a := Outfit(a, StringOfChar('p', 1000), '');" + catchIt +
             " Writeln(IntToStr(Length(a[0])));",
         "1001\n"},
    });
}

TEST_F(ApiCore, ReadDocumentIsBoundedByTheScriptsTimeOutAsAWhole) {
    testsupport::HttpRecorder http;
    RunCases("s: String", {
        {"Writeln(ReadDocument('" + http.Url("/page") + "', 5000, 'korvex-test'));", "OK /page\n"},
        // One byte every 300 ms never trips the read time-out: the whole
        // request ends at the script's time-out instead.
        {"try s := ReadDocument('" + http.Url("/drip") + "', 1000, 'korvex-test'); Writeln('body ' + IntToStr(Length(s)));"
         " except Writeln('failed'); end;",
         "failed\n"},
    });
    const auto first = http.NextRequest();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->UserAgent, "korvex-test");
}

TEST_F(ApiCore, WriterStandIn) {
    RunCases("w: TWriter; a: TStringArray", {
        {"w := TWriter.Create; w.Name := 'out'; w.Id := 3; w.TimeStamp := True; w.TimeStampString := 'hh';"
         "Writeln(w.Path + ' ' + IntToStr(w.Id) + ' ' + w.TimeStampString + ' ' + w.Info); if w.TimeStamp then Writeln('stamped');"
         "w.Enabled := False; w.Writeln('dropped', 0); w.Enabled := True;"
         "try w.Writeln('line', 0); except Writeln(ExceptionParam); end;",
         "out 3 hh Abstract Writer\nstamped\nAbstract Error\n"},
    });
}

// The object tree as scripts use it, with test classes for the leaves and
// nodes scripts make (the core declares no constructor of its own for them).
class TApiLeaf : public TObjectLeaf {
public:
    TApiLeaf() : TObjectLeaf(false, TVariableClass()) {}
    std::string TypeName() const override { return "ApiLeaf"; }
};

class TApiNode : public TObjectNode {
public:
    TApiNode() : TObjectNode(false, TVariableClass()) {}
    std::string TypeName() const override { return "ApiNode"; }
};

// A host node that holds timers only.
TTimerList* gTimers = nullptr;
TObjectNode* HostTimers() { return gTimers; }

const ks::TKsBindingUnit& ApiTreeUnit() {
    static const ks::TKsHostClass leafHost = ks::KsHostClass<TApiLeaf>("TApiLeaf", &ObjectLeafHostClass());
    static const ks::TKsHostClass nodeHost = ks::KsHostClass<TApiNode>("TApiNode", &ObjectNodeHostClass());
    static const ks::TKsClassRows leaf{"TApiLeaf", "TObjectLeaf", &leafHost, {
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TApiLeaf>()),
    }};
    static const ks::TKsClassRows node{"TApiNode", "TObjectNode", &nodeHost, {
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TApiNode>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsT_ApiTree", {
        ks::KsUnitClass(leaf), ks::KsUnitClass(node),
        ks::KsUnitRoutine("Function HostTimers : TObjectNode", ks::KsFunction<&HostTimers>()),
    }};
    return unit;
}

// Runs the source in a script of its own with the test classes; the script
// is freed at the end of the scope.
struct TTreeRun {
    explicit TTreeRun(const std::string& source) : Script(std::make_unique<TScript>()) {
        ks::TKsPascalCompiler compiler;
        compiler.OnUses = [](ks::TKsPascalCompiler& c, const std::string& unit) {
            if (!ScriptUses(c, unit)) return false;
            ks::DeclareBindingUnit(c, ApiTreeUnit());
            return true;
        };
        Compiled = compiler.CompileSource(source) && compiler.FetchByteCode(Script->ByteCode);
        for (std::size_t i = 0; i < compiler.MessageCount(); ++i) Messages += compiler.MessageItem(i)->FullText();
        ks::BindBindingUnit(*Script->Exec, *Script->Importer, ApiTreeUnit());
        Script->OnWriteln = [this](const std::string& line) { Output += line + "\n"; };
        if (Compiled) Ran = Script->RunMain();
    }
    std::unique_ptr<TScript> Script;
    bool Compiled = false;
    bool Ran = false;
    std::string Messages;
    std::string Output;
};

TEST(ApiCoreTree, ScriptAddRefusesSecondHoldersCyclesAndForeignClasses) {
    TTimerList timers;
    gTimers = &timers;
    TTimeri hostTimer;
    hostTimer.SetName("host");
    timers.Add(&hostTimer);
    struct Case {
        const char* Body;
        const char* Output;
    };
    const Case cases[] = {
        {"l.Name := 'x'; if n.Add(l) then Writeln(IntToStr(n.Count) + ' ' + IntToStr(l.Id) + ' ' + l.Parent.Name);"
         "if n.Add(l) then Writeln('again ' + IntToStr(n.Count));",
         "1 1 top\nagain 1\n"},
        // A leaf another node holds stays where it is.
        {"n.Add(l); if not m.Add(l) then Writeln('refused'); if l.Parent = n then Writeln(IntToStr(m.Count));",
         "refused\n0\n"},
        // No node into itself or its own subtree.
        {"n.Add(m); if not n.Add(n) then Writeln('self'); if not m.Add(n) then Writeln('cycle');", "self\ncycle\n"},
        {"if not n.Add(nil) then Writeln('nil');", "nil\n"},
        {"if not HostTimers.Add(l) then Writeln(IntToStr(HostTimers.Count));", "1\n"},
        // The daemon's own children stay: nothing would free them.
        {"HostTimers.Remove(HostTimers.FindObjectByName('host')); HostTimers.Clear; Writeln(IntToStr(HostTimers.Count));",
         "1\n"},
        {"n.Add(l); if n.Has(l) and (n.FindObjectByID(1) = l) and (n.FindObjectByName('LEAF') = l) then Writeln('found');"
         "n.Remove(l); if (l.Parent = nil) and not n.Has(l) then Writeln(IntToStr(n.Count)); n.Add(l); n.Add(m); n.Clear;"
         "Writeln(IntToStr(n.Count)); n.Remove(nil); if n.FindObjectByID(7) = nil then Writeln('none');",
         "found\n0\n0\nnone\n"},
        {"n.Add(l); Writeln(l.Path); if l.Enabled then Writeln('on');"
         "l.Enabled := True; if l.Enabled then Writeln('enabled');",
         "top.leaf\nenabled\n"},
    };
    for (const Case& c : cases) {
        TTreeRun run(std::string("var l: TApiLeaf; n, m: TApiNode;\nbegin l := TApiLeaf.Create; l.Name := 'leaf';"
                                 " n := TApiNode.Create; n.Name := 'top'; m := TApiNode.Create; m.Name := 'sub';\n") +
                     c.Body + "\nend.");
        ASSERT_TRUE(run.Compiled) << c.Body << "\n" << run.Messages;
        EXPECT_TRUE(run.Ran) << c.Body;
        EXPECT_EQ(run.Output, c.Output) << c.Body;
    }
    EXPECT_EQ(timers.Count(), 1);
    EXPECT_EQ(hostTimer.Parent(), &timers);
    gTimers = nullptr;
}

TEST_F(ApiCore, ObjectsMadeWithoutDestroyAreFreedWhenTheScriptIsUnloaded) {
    const std::size_t before = TObject::LiveCount();
    ASSERT_EQ(Load("keeper",
                   "var sl, s2: TStringList; p: TPersistent; w: TWriter;\n"
                   "begin sl := TStringList.Create; s2 := TStringList.Create; sl.AddObject('x', s2);"
                   " p := TPersistent.Create; w := TWriter.Create; sl.AddObject('w', w); Writeln('made'); end."),
              "Loaded " + Files.Path + "/keeper.pas successfully");
    const std::size_t loaded = TObject::LiveCount();
    EXPECT_EQ(Cmd("script.keeper.execute"), "made\n");
    EXPECT_EQ(Cmd("script.keeper.execute"), "made\n");
    EXPECT_EQ(Cmd("script.unload keeper"), "keeper destroyed");
    EXPECT_EQ(TObject::LiveCount(), before);
    EXPECT_GT(loaded, before);
}

}  // namespace
}  // namespace korvex::testing
