// Name-value tables. TStringPair keeps pairs in the order their names were
// first added (alias lists); TStringPairTree keeps them sorted in a red-black
// tree; TVariablePair reads and writes the values as typed data (every variable
// list is one). Names compare case-insensitively (a to z as capitals) unless the
// table was created case-sensitive. No locks: owners use the tables under the
// global command lock or from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/MD5.h"
#include "base/TObject.h"
#include "platform/DateTime.h"

namespace korvex {

using platform::TDateTime;

struct TStringPairRecord {
    std::string Name;
    std::string Value;
};
using TStringPairArray = std::vector<TStringPairRecord>;

class TCustomStringPair : public TObject {
public:
    explicit TCustomStringPair(bool CaseSensitive) : FCaseSensitive(CaseSensitive) {}
    std::string ClassName() const override { return "TCustomStringPair"; }

    bool CaseSensitive() const { return FCaseSensitive; }

    virtual int Count() const = 0;
    virtual bool HasName(const std::string& Name) const = 0;
    // The value, or the empty text when the name is absent.
    virtual std::string GetPair(const std::string& Name) const = 0;
    // False when the name is absent.
    virtual bool RemovePair(const std::string& Name) = 0;
    virtual TStringPairArray GetSnapShot() const = 0;
    // Replaces the value of a present name, otherwise adds the pair.
    virtual void SetPair(const std::string& Name, const std::string& Value) = 0;
    virtual void Clear() = 0;

    std::string VarString(const std::string& Name) const { return GetPair(Name); }
    void SetVarString(const std::string& Name, const std::string& Value) { SetPair(Name, Value); }

protected:
    bool FCaseSensitive;
};

// Pairs in insertion order, in two parallel lists; lookups scan from the first.
class TStringPair : public TCustomStringPair {
public:
    explicit TStringPair(bool CaseSensitive) : TCustomStringPair(CaseSensitive) {}
    std::string ClassName() const override { return "TStringPair"; }

    int Count() const override { return int(FNames.size()); }
    bool HasName(const std::string& Name) const override { return IndexOf(Name) >= 0; }
    std::string GetPair(const std::string& Name) const override;
    bool RemovePair(const std::string& Name) override;
    TStringPairArray GetSnapShot() const override;
    // A present name keeps its place but takes the letter case given here.
    void SetPair(const std::string& Name, const std::string& Value) override;
    void Clear() override;

    // By index from 0; an index out of range raises EListError.
    std::string GetName(int I) const;
    std::string GetValue(int I) const;

private:
    int IndexOf(const std::string& Name) const;
    void CheckIndex(int I) const;

    std::vector<std::string> FNames;
    std::vector<std::string> FValues;
};

// ---------------------------------------------------------------------------
// Trees. Each level adds to the one before: links, colour, string key and value.

class TTreeNode {
public:
    TTreeNode() = default;
    virtual ~TTreeNode() = default;
    TTreeNode(const TTreeNode&) = delete;
    TTreeNode& operator=(const TTreeNode&) = delete;
};

class TBinaryTreeNode : public TTreeNode {
public:
    TBinaryTreeNode* Left = nullptr;
    TBinaryTreeNode* Right = nullptr;
    TBinaryTreeNode* Parent = nullptr;
};

enum class TBRColour { Red, Black };

class TBRTreeNode : public TBinaryTreeNode {
public:
    TBRColour Colour = TBRColour::Red;
};

class TStringTreeNode : public TBRTreeNode {
public:
    std::string Key;
    std::string Value;
};

class TTree {
public:
    TTree() = default;
    virtual ~TTree() = default;
    TTree(const TTree&) = delete;
    TTree& operator=(const TTree&) = delete;

    int Count() const { return FCount; }
    virtual void Clear() = 0;

protected:
    int FCount = 0;
};

// An ordered binary tree with parent links; it owns its nodes.
class TBinaryTree : public TTree {
public:
    ~TBinaryTree() override;
    TBinaryTreeNode* Root() const { return FRoot; }
    // Frees every node.
    void Clear() override;

    static TBinaryTreeNode* Minimum(TBinaryTreeNode* node);
    static TBinaryTreeNode* Maximum(TBinaryTreeNode* node);
    static TBinaryTreeNode* Successor(TBinaryTreeNode* node);
    static TBinaryTreeNode* Predecessor(TBinaryTreeNode* node);

protected:
    void RotateLeft(TBinaryTreeNode* node);
    void RotateRight(TBinaryTreeNode* node);
    // Puts `with` (may be null) in the place of `old` under old's parent.
    void Transplant(TBinaryTreeNode* old, TBinaryTreeNode* with);

    TBinaryTreeNode* FRoot = nullptr;
};

// Red-black balancing of the binary tree; subclasses decide where a key goes.
class TBRTree : public TBinaryTree {
protected:
    // Attaches a new node as a leaf under `parent` (null for an empty tree) and
    // rebalances; the tree takes ownership.
    void InsertLeaf(TBRTreeNode* node, TBRTreeNode* parent, bool asLeft);
    // Unlinks the node, rebalances and frees it. The node is relinked rather
    // than exchanging contents with its successor, so pointers to other nodes
    // stay valid.
    void DeleteNode(TBRTreeNode* node);

private:
    void InsertFixup(TBRTreeNode* node);
    void DeleteFixup(TBRTreeNode* node, TBRTreeNode* parent);
};

class TStringTree : public TBRTree {
public:
    explicit TStringTree(bool CaseSensitive) : FCaseSensitive(CaseSensitive) {}
    bool CaseSensitive() const { return FCaseSensitive; }

    // Byte order of the keys; a case-insensitive tree first turns a to z into
    // capitals. Negative, 0 or positive.
    int Compare(std::string_view a, std::string_view b) const;

    TStringTreeNode* Find(std::string_view Key) const;
    // The node of the key, added (with an empty value) when absent. An existing
    // node keeps the letter case of the key it was added with.
    TStringTreeNode* FindOrAdd(std::string_view Key, bool* Added = nullptr);
    // False when the key is absent.
    bool Delete(std::string_view Key);
    // Frees the node, which must belong to this tree.
    void Delete(TStringTreeNode* node) { DeleteNode(node); }

protected:
    // Subclasses that keep more per key return their own node class.
    virtual TStringTreeNode* NewNode() { return new TStringTreeNode; }

private:
    bool FCaseSensitive;
};

// Enumerators in the style "while (e.MoveNext()) use(e.Current())". The tree must
// not change during the walk (TBinaryTree::Clear is the one exception it allows:
// it frees each node after moving past it).
class TBinaryTreeInOrderEnum {
public:
    explicit TBinaryTreeInOrderEnum(const TBinaryTree& tree) : FTree(tree) {}
    bool MoveNext();
    TBinaryTreeNode* Current() const { return FCurrent; }

private:
    const TBinaryTree& FTree;
    TBinaryTreeNode* FCurrent = nullptr;
    bool FStarted = false;
};

// Children before their parent; the root comes last.
class TBinaryTreePostOrderEnum {
public:
    explicit TBinaryTreePostOrderEnum(const TBinaryTree& tree) : FTree(tree) {}
    bool MoveNext();
    TBinaryTreeNode* Current() const { return FCurrent; }

private:
    static TBinaryTreeNode* FirstLeaf(TBinaryTreeNode* node);

    const TBinaryTree& FTree;
    TBinaryTreeNode* FCurrent = nullptr;
    bool FStarted = false;
};

// ---------------------------------------------------------------------------

// Pairs sorted by name in the tree's key order.
class TStringPairTree : public TCustomStringPair {
public:
    explicit TStringPairTree(bool CaseSensitive) : TCustomStringPair(CaseSensitive), FTree(CaseSensitive) {}
    std::string ClassName() const override { return "TStringPairTree"; }

    int Count() const override { return FTree.Count(); }
    bool HasName(const std::string& Name) const final { return FTree.Find(Name) != nullptr; }
    // Final (both): FindValue is the same lookup without the copy.
    std::string GetPair(const std::string& Name) const final;
    bool RemovePair(const std::string& Name) override { return FTree.Delete(Name); }
    TStringPairArray GetSnapShot() const override;
    // A present name keeps the letter case it was first added with.
    void SetPair(const std::string& Name, const std::string& Value) override;
    void Clear() override { FTree.Clear(); }

    // The value where the tree keeps it, none when the name is absent: for a
    // read that needs no copy. Valid until the pair is set, removed or cleared.
    const std::string* FindValue(std::string_view Name) const {
        const TStringTreeNode* node = FTree.Find(Name);
        return node ? &node->Value : nullptr;
    }

private:
    TStringTree FTree;
};

// Typed views of the values. Reads of text that does not convert give false, 0
// or an empty date; writes store the canonical text. Reads parse the value
// where the tree keeps it.
class TVariablePair : public TStringPairTree {
public:
    explicit TVariablePair(bool CaseSensitive) : TStringPairTree(CaseSensitive) {}
    std::string ClassName() const override { return "TVariablePair"; }

    // True for "1", "true" and "yes" in any letter case; writes "True"/"False".
    bool VarBoolean(std::string_view Name) const;
    void SetVarBoolean(const std::string& Name, bool Value);
    // Decimal text with an optional sign; anything else, or out of range, is 0.
    std::int32_t VarInteger(std::string_view Name) const;
    void SetVarInteger(const std::string& Name, std::int32_t Value);
    std::int64_t VarInt64(std::string_view Name) const;
    void SetVarInt64(const std::string& Name, std::int64_t Value);
    // The locale's date-and-time, date and time texts.
    TDateTime VarDateTime(std::string_view Name) const;
    void SetVarDateTime(const std::string& Name, TDateTime Value);
    TDateTime VarDate(std::string_view Name) const;
    void SetVarDate(const std::string& Name, TDateTime Value);
    TDateTime VarTime(std::string_view Name) const;
    void SetVarTime(const std::string& Name, TDateTime Value);
    // Stored as the game's display name.
    int VarGameType(std::string_view Name) const;
    void SetVarGameType(const std::string& Name, int Value);
    // Stored as 32 lower-case hexadecimal characters.
    void SetMD5(const std::string& Name, const TMD5Digest& Digest);
};

// 16 bytes as 32 lower-case hexadecimal characters, high digit first.
std::string DigestToHex(const TMD5Digest& Digest);

}  // namespace korvex
