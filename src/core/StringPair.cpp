#include "core/StringPair.h"

#include <algorithm>
#include <limits>

#include "base/Exceptions.h"
#include "core/GameTypes.h"
#include "core/StringFunctions.h"

namespace korvex {
namespace {

unsigned char AsciiUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Byte order; with `insensitive`, a to z count as their capitals. Bytes that
// are equal need no folding, so most steps of a lookup decide on one byte
// pair (names mostly differ in their first letter) and an equal key costs a
// byte compare per letter.
[[gnu::always_inline]] inline int CompareKeys(std::string_view a, std::string_view b, bool insensitive) {
    if (!insensitive) return a.compare(b);
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x == y) continue;
        x = AsciiUpper(x);
        y = AsciiUpper(y);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

TBRTreeNode* BR(TBinaryTreeNode* node) { return static_cast<TBRTreeNode*>(node); }
// Missing children count as black leaves.
bool IsRed(TBinaryTreeNode* node) { return node && BR(node)->Colour == TBRColour::Red; }
bool IsBlack(TBinaryTreeNode* node) { return !IsRed(node); }
void Paint(TBinaryTreeNode* node, TBRColour colour) { BR(node)->Colour = colour; }

}  // namespace

// --- TStringPair ------------------------------------------------------------

int TStringPair::IndexOf(const std::string& Name) const {
    for (std::size_t i = 0; i < FNames.size(); ++i)
        if (CompareKeys(FNames[i], Name, !FCaseSensitive) == 0) return int(i);
    return -1;
}

void TStringPair::CheckIndex(int I) const {
    if (I < 0 || I >= Count()) throw EListError("List index out of bounds (" + std::to_string(I) + ")");
}

std::string TStringPair::GetPair(const std::string& Name) const {
    int i = IndexOf(Name);
    return i < 0 ? std::string() : FValues[i];
}

bool TStringPair::RemovePair(const std::string& Name) {
    int i = IndexOf(Name);
    if (i < 0) return false;
    FNames.erase(FNames.begin() + i);
    FValues.erase(FValues.begin() + i);
    return true;
}

TStringPairArray TStringPair::GetSnapShot() const {
    TStringPairArray result;
    result.reserve(FNames.size());
    for (std::size_t i = 0; i < FNames.size(); ++i) result.push_back({FNames[i], FValues[i]});
    return result;
}

void TStringPair::SetPair(const std::string& Name, const std::string& Value) {
    int i = IndexOf(Name);
    if (i < 0) {
        FNames.push_back(Name);
        FValues.push_back(Value);
    } else {
        FNames[i] = Name;
        FValues[i] = Value;
    }
}

void TStringPair::Clear() {
    FNames.clear();
    FValues.clear();
}

std::string TStringPair::GetName(int I) const {
    CheckIndex(I);
    return FNames[I];
}

std::string TStringPair::GetValue(int I) const {
    CheckIndex(I);
    return FValues[I];
}

// --- TBinaryTree --------------------------------------------------------------

TBinaryTree::~TBinaryTree() { TBinaryTree::Clear(); }

void TBinaryTree::Clear() {
    // Post-order frees children first; unhooking each freed node from its
    // parent keeps the walk from ever meeting a dangling link.
    auto release = [](TBinaryTreeNode* node) {
        if (!node) return;
        if (TBinaryTreeNode* p = node->Parent) (p->Left == node ? p->Left : p->Right) = nullptr;
        delete node;
    };
    TBinaryTreePostOrderEnum walk(*this);
    TBinaryTreeNode* done = nullptr;
    while (walk.MoveNext()) {
        release(done);
        done = walk.Current();
    }
    release(done);
    FRoot = nullptr;
    FCount = 0;
}

TBinaryTreeNode* TBinaryTree::Minimum(TBinaryTreeNode* node) {
    while (node && node->Left) node = node->Left;
    return node;
}

TBinaryTreeNode* TBinaryTree::Maximum(TBinaryTreeNode* node) {
    while (node && node->Right) node = node->Right;
    return node;
}

TBinaryTreeNode* TBinaryTree::Successor(TBinaryTreeNode* node) {
    if (node->Right) return Minimum(node->Right);
    TBinaryTreeNode* p = node->Parent;
    while (p && node == p->Right) {
        node = p;
        p = p->Parent;
    }
    return p;
}

TBinaryTreeNode* TBinaryTree::Predecessor(TBinaryTreeNode* node) {
    if (node->Left) return Maximum(node->Left);
    TBinaryTreeNode* p = node->Parent;
    while (p && node == p->Left) {
        node = p;
        p = p->Parent;
    }
    return p;
}

void TBinaryTree::Transplant(TBinaryTreeNode* old, TBinaryTreeNode* with) {
    if (!old->Parent)
        FRoot = with;
    else if (old == old->Parent->Left)
        old->Parent->Left = with;
    else
        old->Parent->Right = with;
    if (with) with->Parent = old->Parent;
}

void TBinaryTree::RotateLeft(TBinaryTreeNode* node) {
    TBinaryTreeNode* pivot = node->Right;
    node->Right = pivot->Left;
    if (pivot->Left) pivot->Left->Parent = node;
    Transplant(node, pivot);
    pivot->Left = node;
    node->Parent = pivot;
}

void TBinaryTree::RotateRight(TBinaryTreeNode* node) {
    TBinaryTreeNode* pivot = node->Left;
    node->Left = pivot->Right;
    if (pivot->Right) pivot->Right->Parent = node;
    Transplant(node, pivot);
    pivot->Right = node;
    node->Parent = pivot;
}

// --- TBRTree ------------------------------------------------------------------

void TBRTree::InsertLeaf(TBRTreeNode* node, TBRTreeNode* parent, bool asLeft) {
    node->Left = node->Right = nullptr;
    node->Parent = parent;
    node->Colour = TBRColour::Red;
    if (!parent)
        FRoot = node;
    else if (asLeft)
        parent->Left = node;
    else
        parent->Right = node;
    ++FCount;
    InsertFixup(node);
}

void TBRTree::InsertFixup(TBRTreeNode* node) {
    TBinaryTreeNode* x = node;
    while (x != FRoot && IsRed(x->Parent)) {
        TBinaryTreeNode* parent = x->Parent;
        TBinaryTreeNode* grand = parent->Parent;  // a red parent is never the root
        bool parentIsLeft = parent == grand->Left;
        TBinaryTreeNode* uncle = parentIsLeft ? grand->Right : grand->Left;
        if (IsRed(uncle)) {
            Paint(parent, TBRColour::Black);
            Paint(uncle, TBRColour::Black);
            Paint(grand, TBRColour::Red);
            x = grand;
            continue;
        }
        if (parentIsLeft) {
            if (x == parent->Right) {
                x = parent;
                RotateLeft(x);
                parent = x->Parent;
            }
            Paint(parent, TBRColour::Black);
            Paint(grand, TBRColour::Red);
            RotateRight(grand);
        } else {
            if (x == parent->Left) {
                x = parent;
                RotateRight(x);
                parent = x->Parent;
            }
            Paint(parent, TBRColour::Black);
            Paint(grand, TBRColour::Red);
            RotateLeft(grand);
        }
    }
    Paint(FRoot, TBRColour::Black);
}

void TBRTree::DeleteNode(TBRTreeNode* node) {
    TBinaryTreeNode* x;        // the node that moved into the removed place (may be null)
    TBinaryTreeNode* xParent;  // its parent, needed when x is null
    TBRColour removed = node->Colour;
    if (!node->Left) {
        x = node->Right;
        xParent = node->Parent;
        Transplant(node, node->Right);
    } else if (!node->Right) {
        x = node->Left;
        xParent = node->Parent;
        Transplant(node, node->Left);
    } else {
        // Two children: the in-order successor takes the node's place and colour.
        TBinaryTreeNode* next = Minimum(node->Right);
        removed = BR(next)->Colour;
        x = next->Right;
        if (next->Parent == node) {
            xParent = next;
        } else {
            xParent = next->Parent;
            Transplant(next, next->Right);
            next->Right = node->Right;
            next->Right->Parent = next;
        }
        Transplant(node, next);
        next->Left = node->Left;
        next->Left->Parent = next;
        BR(next)->Colour = node->Colour;
    }
    --FCount;
    if (removed == TBRColour::Black) DeleteFixup(BR(x), BR(xParent));
    node->Left = node->Right = node->Parent = nullptr;
    delete node;
}

void TBRTree::DeleteFixup(TBRTreeNode* node, TBRTreeNode* parent) {
    // x carries an extra black; push it up or resolve it by rotations.
    TBinaryTreeNode* x = node;
    TBinaryTreeNode* p = parent;
    while (x != FRoot && IsBlack(x)) {
        bool isLeft = x == p->Left;
        // The removed black guarantees x's sibling exists.
        TBinaryTreeNode* sibling = isLeft ? p->Right : p->Left;
        if (IsRed(sibling)) {
            Paint(sibling, TBRColour::Black);
            Paint(p, TBRColour::Red);
            if (isLeft)
                RotateLeft(p);
            else
                RotateRight(p);
            sibling = isLeft ? p->Right : p->Left;
        }
        TBinaryTreeNode* nearNephew = isLeft ? sibling->Left : sibling->Right;
        TBinaryTreeNode* farNephew = isLeft ? sibling->Right : sibling->Left;
        if (IsBlack(nearNephew) && IsBlack(farNephew)) {
            Paint(sibling, TBRColour::Red);
            x = p;
            p = x->Parent;
            continue;
        }
        if (IsBlack(farNephew)) {
            Paint(nearNephew, TBRColour::Black);
            Paint(sibling, TBRColour::Red);
            if (isLeft)
                RotateRight(sibling);
            else
                RotateLeft(sibling);
            sibling = isLeft ? p->Right : p->Left;
            farNephew = isLeft ? sibling->Right : sibling->Left;
        }
        Paint(sibling, BR(p)->Colour);
        Paint(p, TBRColour::Black);
        Paint(farNephew, TBRColour::Black);
        if (isLeft)
            RotateLeft(p);
        else
            RotateRight(p);
        x = FRoot;
    }
    if (x) Paint(x, TBRColour::Black);
}

// --- TStringTree --------------------------------------------------------------

int TStringTree::Compare(std::string_view a, std::string_view b) const {
    return CompareKeys(a, b, !FCaseSensitive);
}

TStringTreeNode* TStringTree::Find(std::string_view Key) const {
    const bool insensitive = !FCaseSensitive;
    TBinaryTreeNode* node = FRoot;
    while (node) {
        int c = CompareKeys(Key, static_cast<TStringTreeNode*>(node)->Key, insensitive);
        if (c == 0) return static_cast<TStringTreeNode*>(node);
        node = c < 0 ? node->Left : node->Right;
    }
    return nullptr;
}

TStringTreeNode* TStringTree::FindOrAdd(std::string_view Key, bool* Added) {
    const bool insensitive = !FCaseSensitive;
    TBinaryTreeNode* node = FRoot;
    TBinaryTreeNode* parent = nullptr;
    int c = 0;
    while (node) {
        c = CompareKeys(Key, static_cast<TStringTreeNode*>(node)->Key, insensitive);
        if (c == 0) {
            if (Added) *Added = false;
            return static_cast<TStringTreeNode*>(node);
        }
        parent = node;
        node = c < 0 ? node->Left : node->Right;
    }
    TStringTreeNode* fresh = NewNode();
    fresh->Key = Key;
    InsertLeaf(fresh, BR(parent), c < 0);
    if (Added) *Added = true;
    return fresh;
}

bool TStringTree::Delete(std::string_view Key) {
    TStringTreeNode* node = Find(Key);
    if (!node) return false;
    DeleteNode(node);
    return true;
}

// --- Enumerators --------------------------------------------------------------

bool TBinaryTreeInOrderEnum::MoveNext() {
    if (!FStarted) {
        FStarted = true;
        FCurrent = TBinaryTree::Minimum(FTree.Root());
    } else if (FCurrent) {
        FCurrent = TBinaryTree::Successor(FCurrent);
    }
    return FCurrent != nullptr;
}

TBinaryTreeNode* TBinaryTreePostOrderEnum::FirstLeaf(TBinaryTreeNode* node) {
    while (node && (node->Left || node->Right)) node = node->Left ? node->Left : node->Right;
    return node;
}

bool TBinaryTreePostOrderEnum::MoveNext() {
    if (!FStarted) {
        FStarted = true;
        FCurrent = FirstLeaf(FTree.Root());
    } else if (FCurrent) {
        TBinaryTreeNode* p = FCurrent->Parent;
        if (p && FCurrent == p->Left && p->Right)
            FCurrent = FirstLeaf(p->Right);
        else
            FCurrent = p;
    }
    return FCurrent != nullptr;
}

// --- TStringPairTree ------------------------------------------------------------

std::string TStringPairTree::GetPair(const std::string& Name) const {
    const std::string* value = FindValue(Name);
    return value ? *value : std::string();
}

TStringPairArray TStringPairTree::GetSnapShot() const {
    TStringPairArray result;
    result.reserve(std::size_t(FTree.Count()));
    TBinaryTreeInOrderEnum walk(FTree);
    while (walk.MoveNext()) {
        auto* node = static_cast<TStringTreeNode*>(walk.Current());
        result.push_back({node->Key, node->Value});
    }
    return result;
}

void TStringPairTree::SetPair(const std::string& Name, const std::string& Value) {
    FTree.FindOrAdd(Name)->Value = Value;
}

// --- TVariablePair --------------------------------------------------------------

namespace {

const std::string& ValueOrEmpty(const std::string* value) {
    static const std::string kEmpty;
    return value ? *value : kEmpty;
}

}  // namespace

bool TVariablePair::VarBoolean(std::string_view Name) const {
    const std::string v = LowerCaseAscii(ValueOrEmpty(FindValue(Name)));
    return v == "1" || v == "true" || v == "yes";
}

void TVariablePair::SetVarBoolean(const std::string& Name, bool Value) { SetPair(Name, Value ? "True" : "False"); }

std::int32_t TVariablePair::VarInteger(std::string_view Name) const {
    const std::string* text = FindValue(Name);
    std::int32_t value;
    return text && TryStrToInt(*text, value) ? value : 0;
}

void TVariablePair::SetVarInteger(const std::string& Name, std::int32_t Value) {
    SetPair(Name, std::to_string(Value));
}

std::int64_t TVariablePair::VarInt64(std::string_view Name) const {
    const std::string* text = FindValue(Name);
    std::int64_t value;
    return text && TryStrToInt64(*text, value) ? value : 0;
}

void TVariablePair::SetVarInt64(const std::string& Name, std::int64_t Value) { SetPair(Name, std::to_string(Value)); }

TDateTime TVariablePair::VarDateTime(std::string_view Name) const {
    TDateTime result = 0;
    return platform::TryStrToDateTime(ValueOrEmpty(FindValue(Name)), result) ? result : 0;
}

void TVariablePair::SetVarDateTime(const std::string& Name, TDateTime Value) {
    SetPair(Name, platform::DateTimeToStr(Value));
}

TDateTime TVariablePair::VarDate(std::string_view Name) const {
    TDateTime result = 0;
    return platform::TryStrToDate(ValueOrEmpty(FindValue(Name)), result) ? result : 0;
}

void TVariablePair::SetVarDate(const std::string& Name, TDateTime Value) { SetPair(Name, platform::DateToStr(Value)); }

TDateTime TVariablePair::VarTime(std::string_view Name) const {
    TDateTime result = 0;
    return platform::TryStrToTime(ValueOrEmpty(FindValue(Name)), result) ? result : 0;
}

void TVariablePair::SetVarTime(const std::string& Name, TDateTime Value) { SetPair(Name, platform::TimeToStr(Value)); }

int TVariablePair::VarGameType(std::string_view Name) const { return GameTypeValue(ValueOrEmpty(FindValue(Name))); }

void TVariablePair::SetVarGameType(const std::string& Name, int Value) { SetPair(Name, GameTypeString(Value)); }

void TVariablePair::SetMD5(const std::string& Name, const TMD5Digest& Digest) { SetPair(Name, DigestToHex(Digest)); }

std::string DigestToHex(const TMD5Digest& Digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(Digest.size() * 2);
    for (std::uint8_t byte : Digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

}  // namespace korvex
