// Collections of the framework: CArray, CList with POSITION iteration, CMap (hash map; its
// iteration order is the hash order, not the order of insertion) and the usual typed variants.
#pragma once
#include "afxstr.h"

#include <cstddef>
#include <utility>
#include <vector>

// Implements the containers on three kinds of storage: a std::vector for arrays, a doubly linked
// chain of nodes for lists, and a bucket table of singly linked chains for maps. List nodes and
// map entries derive from this empty struct, so a node's address serves as the caller's opaque
// position and a static_cast turns it back. Iteration starts from a start position, passes it by
// reference to a "next" call that advances it, and ends when it becomes null. A position dies with
// its node. The typed classes at the end only fix the template arguments.
struct __POSITION {};
typedef __POSITION* POSITION;
#ifndef BEFORE_START_POSITION
// Stands for "iteration not yet begun" in CMap; it is a marker, never the address of an entry, so
// it must not be dereferenced.
#define BEFORE_START_POSITION ((POSITION)-1L)
#endif

// Elements live in one contiguous block, so growing the array can move them and invalidate earlier
// references and GetData() pointers.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    CArray() = default;
    INT_PTR GetSize() const { return (INT_PTR)m_data.size(); }
    INT_PTR GetCount() const { return (INT_PTR)m_data.size(); }
    bool IsEmpty() const { return m_data.empty(); }
    // This is -1 for an empty array, so a loop running up to and including it does nothing.
    INT_PTR GetUpperBound() const { return (INT_PTR)m_data.size() - 1; }
    void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1)
    {
        (void)nGrowBy;
        // Added elements are value-initialised, for example null for pointers; a negative size
        // empties the array.
        m_data.resize(nNewSize > 0 ? (size_t)nNewSize : 0);
    }
    void FreeExtra() { m_data.shrink_to_fit(); }
    void RemoveAll() { m_data.clear(); }
    // at() throws std::out_of_range for a bad index; a negative one becomes a huge size_t in the
    // cast and fails the same way.
    const TYPE& GetAt(INT_PTR i) const { return m_data.at((size_t)i); }
    TYPE& GetAt(INT_PTR i) { return m_data.at((size_t)i); }
    void SetAt(INT_PTR i, ARG_TYPE v) { m_data.at((size_t)i) = v; }
    TYPE& ElementAt(INT_PTR i) { return m_data.at((size_t)i); }
    const TYPE* GetData() const { return m_data.data(); }
    TYPE* GetData() { return m_data.data(); }
    void SetAtGrow(INT_PTR i, ARG_TYPE v)
    {
        if (i >= GetSize()) m_data.resize((size_t)i + 1);
        m_data[(size_t)i] = v;
    }
    INT_PTR Add(ARG_TYPE v) { m_data.push_back(v); return GetUpperBound(); }
    INT_PTR Append(const CArray& src) { INT_PTR old = GetSize(); m_data.insert(m_data.end(), src.m_data.begin(), src.m_data.end()); return old; }
    void Copy(const CArray& src) { if (this != &src) m_data = src.m_data; }
    void InsertAt(INT_PTR i, ARG_TYPE v, INT_PTR nCount = 1)
    {
        // Inserting past the end first fills the gap: with 2 elements and i = 5, indices 2 to 4
        // get default values and v lands at 5.
        if (i > GetSize()) m_data.resize((size_t)i);
        m_data.insert(m_data.begin() + i, (size_t)nCount, v);
    }
    void RemoveAt(INT_PTR i, INT_PTR nCount = 1)
    {
        if (i < 0 || nCount <= 0 || i >= GetSize()) return;
        // Clamps the count to what is left: with 5 elements, i = 3 and nCount = 10, only elements
        // 3 and 4 go.
        if (nCount > GetSize() - i) nCount = GetSize() - i;
        m_data.erase(m_data.begin() + i, m_data.begin() + i + nCount);
    }
    const TYPE& operator[](INT_PTR i) const { return m_data.at((size_t)i); }
    TYPE& operator[](INT_PTR i) { return m_data.at((size_t)i); }

private:
    std::vector<TYPE> m_data;
};

template <class TYPE, class ARG_TYPE = const TYPE&>
class CList {
    struct CNode : __POSITION {
        CNode* pNext = nullptr;
        CNode* pPrev = nullptr;
        TYPE data;
        explicit CNode(ARG_TYPE v) : data(v) {}
    };

public:
    // The block size is accepted but ignored; each node is a separate allocation.
    explicit CList(INT_PTR nBlockSize = 10) { (void)nBlockSize; }
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;
    ~CList() { RemoveAll(); }

    INT_PTR GetCount() const { return m_nCount; }
    INT_PTR GetSize() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

    // The list must not be empty here, nor for GetTail, RemoveHead or RemoveTail, since the end
    // pointer is dereferenced unchecked.
    TYPE& GetHead() { return m_pHead->data; }
    const TYPE& GetHead() const { return m_pHead->data; }
    TYPE& GetTail() { return m_pTail->data; }
    const TYPE& GetTail() const { return m_pTail->data; }

    TYPE RemoveHead()
    {
        CNode* n = m_pHead;
        // The value is copied out first because Unlink deletes the node that holds it.
        TYPE v = n->data;
        Unlink(n);
        return v;
    }
    TYPE RemoveTail()
    {
        CNode* n = m_pTail;
        TYPE v = n->data;
        Unlink(n);
        return v;
    }
    POSITION AddHead(ARG_TYPE v) { return InsertBefore(GetHeadPosition(), v); }
    POSITION AddTail(ARG_TYPE v) { return InsertAfter(GetTailPosition(), v); }
    void AddTail(const CList* pList)
    {
        for (POSITION p = pList->GetHeadPosition(); p;) AddTail(pList->GetNext(p));
    }
    void RemoveAll()
    {
        CNode* n = m_pHead;
        while (n) {
            CNode* next = n->pNext;
            delete n;
            n = next;
        }
        m_pHead = m_pTail = nullptr;
        m_nCount = 0;
    }

    POSITION GetHeadPosition() const { return m_pHead; }
    POSITION GetTailPosition() const { return m_pTail; }
    TYPE& GetNext(POSITION& pos)
    {
        CNode* n = static_cast<CNode*>(pos);
        // The position moves on before the element is returned, so a caller that may want to
        // remove this element must save the old position before the call. pos must not be null.
        pos = n->pNext;
        return n->data;
    }
    const TYPE& GetNext(POSITION& pos) const
    {
        const CNode* n = static_cast<const CNode*>(pos);
        pos = n->pNext;
        return n->data;
    }
    TYPE& GetPrev(POSITION& pos)
    {
        CNode* n = static_cast<CNode*>(pos);
        pos = n->pPrev;
        return n->data;
    }
    const TYPE& GetPrev(POSITION& pos) const
    {
        const CNode* n = static_cast<const CNode*>(pos);
        pos = n->pPrev;
        return n->data;
    }
    TYPE& GetAt(POSITION pos) { return static_cast<CNode*>(pos)->data; }
    const TYPE& GetAt(POSITION pos) const { return static_cast<const CNode*>(pos)->data; }
    void SetAt(POSITION pos, ARG_TYPE v) { static_cast<CNode*>(pos)->data = v; }
    void RemoveAt(POSITION pos) { Unlink(static_cast<CNode*>(pos)); }

    // A null position inserts at the head (InsertBefore) or the tail (InsertAfter).
    POSITION InsertBefore(POSITION pos, ARG_TYPE v)
    {
        CNode* at = static_cast<CNode*>(pos);
        CNode* n = new CNode(v);
        if (!at) at = m_pHead;
        if (!at) {
            m_pHead = m_pTail = n;
        } else {
            n->pNext = at;
            // The old predecessor must be read and relinked before at->pPrev is overwritten below,
            // or the front part of the list would be lost.
            n->pPrev = at->pPrev;
            if (at->pPrev) at->pPrev->pNext = n; else m_pHead = n;
            at->pPrev = n;
        }
        ++m_nCount;
        return n;
    }
    POSITION InsertAfter(POSITION pos, ARG_TYPE v)
    {
        CNode* at = static_cast<CNode*>(pos);
        CNode* n = new CNode(v);
        if (!at) at = m_pTail;
        if (!at) {
            m_pHead = m_pTail = n;
        } else {
            n->pPrev = at;
            n->pNext = at->pNext;
            if (at->pNext) at->pNext->pPrev = n; else m_pTail = n;
            at->pNext = n;
        }
        ++m_nCount;
        return n;
    }
    // The search begins after startAfter, not at it, so passing back the last result finds the
    // next duplicate.
    POSITION Find(ARG_TYPE v, POSITION startAfter = nullptr) const
    {
        CNode* n = startAfter ? static_cast<CNode*>(startAfter)->pNext : m_pHead;
        for (; n; n = n->pNext)
            if (n->data == v) return n;
        return nullptr;
    }
    POSITION FindIndex(INT_PTR nIndex) const
    {
        // Rejecting indices outside 0 to count - 1 keeps the walk below from running off the end;
        // its cost grows with the index.
        if (nIndex < 0 || nIndex >= m_nCount) return nullptr;
        CNode* n = m_pHead;
        while (nIndex-- > 0) n = n->pNext;
        return n;
    }

private:
    // Joins the neighbours, or moves the head or tail pointer when n is at an end, and then frees
    // n. Positions that refer to n are invalid afterwards.
    void Unlink(CNode* n)
    {
        if (n->pPrev) n->pPrev->pNext = n->pNext; else m_pHead = n->pNext;
        if (n->pNext) n->pNext->pPrev = n->pPrev; else m_pTail = n->pPrev;
        delete n;
        --m_nCount;
    }
    CNode* m_pHead = nullptr;
    CNode* m_pTail = nullptr;
    INT_PTR m_nCount = 0;
};

// Works for keys that can be cast to an integer. The shift mixes in higher bits: 0x1230 gives
// 0x123 ^ 0x1230 = 0x1313, which falls in bucket 4 of 17.
template <class ARG_KEY>
inline UINT HashKey(ARG_KEY key)
{
    return (UINT)(((UINT_PTR)key) >> 4) ^ (UINT)(UINT_PTR)key;
}
template <>
inline UINT HashKey<LPCWSTR>(LPCWSTR key)
{
    UINT h = 0;
    if (key)
        while (*key) h = (h << 5) + h + (UINT)*key++;
    return h;
}
template <>
inline UINT HashKey<const CString&>(const CString& key)
{
    return HashKey<LPCWSTR>(key.GetString());
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap {
public:
    struct CAssoc : __POSITION {
        CAssoc* pNext = nullptr;
        // Holds the bucket index, already reduced by the table size, not the full hash;
        // GetNextAssoc relies on this to resume its scan.
        UINT nHashValue = 0;
        KEY key;
        VALUE value;
    };

    explicit CMap(INT_PTR nBlockSize = 10) { (void)nBlockSize; }
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;
    ~CMap() { RemoveAll(); }

    INT_PTR GetCount() const { return m_nCount; }
    INT_PTR GetSize() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    UINT GetHashTableSize() const { return m_nHashTableSize; }

    void InitHashTable(UINT nHashSize, BOOL bAllocNow = TRUE)
    {
        (void)bAllocNow;
        // The size may change only while the map is empty, because stored entries sit in buckets
        // chosen with the old size. Zero is refused since it is the divisor in the bucket
        // calculation. The table itself is allocated by the next insertion.
        if (m_nCount == 0 && nHashSize > 0) {
            m_table.clear();
            m_nHashTableSize = nHashSize;
        }
    }

    BOOL Lookup(ARG_KEY key, VALUE& rValue) const
    {
        UINT h;
        CAssoc* a = GetAssocAt(key, h);
        // When the key is missing, rValue is left untouched.
        if (!a) return FALSE;
        rValue = a->value;
        return TRUE;
    }
    // Returns the live entry, or null. Its value may be changed in place, but its key must not be,
    // since the key determines the bucket.
    CAssoc* PLookup(ARG_KEY key)
    {
        UINT h;
        return GetAssocAt(key, h);
    }
    // Adds an entry when the key is missing, even if the caller only meant to read; use Lookup or
    // PLookup to test for a key.
    VALUE& operator[](ARG_KEY key)
    {
        UINT h;
        CAssoc* a = GetAssocAt(key, h);
        if (!a) {
            if (m_table.empty()) m_table.assign(m_nHashTableSize, nullptr);
            a = new CAssoc;
            a->nHashValue = h;
            a->key = key;
            // New entries go to the front of their chain, so within a bucket the latest is visited
            // first. The table never grows, so chains lengthen as entries are added.
            a->pNext = m_table[h];
            m_table[h] = a;
            ++m_nCount;
        }
        return a->value;
    }
    void SetAt(ARG_KEY key, ARG_VALUE v) { (*this)[key] = v; }
    BOOL RemoveKey(ARG_KEY key)
    {
        if (m_table.empty()) return FALSE;
        UINT h = HashKey<ARG_KEY>(key) % m_nHashTableSize;
        // pp points at the link leading to the current entry, either the bucket slot or the
        // previous pNext, so removing the first entry needs no special case.
        for (CAssoc** pp = &m_table[h]; *pp; pp = &(*pp)->pNext) {
            if ((*pp)->key == key) {
                CAssoc* a = *pp;
                *pp = a->pNext;
                delete a;
                --m_nCount;
                return TRUE;
            }
        }
        return FALSE;
    }
    void RemoveAll()
    {
        for (CAssoc* head : m_table)
            while (head) {
                CAssoc* n = head->pNext;
                delete head;
                head = n;
            }
        // Clearing the table also drops the slots that still hold freed addresses. The chosen size
        // is kept for the next insertion.
        m_table.clear();
        m_nCount = 0;
    }

    POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : BEFORE_START_POSITION; }
    void GetNextAssoc(POSITION& pos, KEY& rKey, VALUE& rValue) const
    {
        CAssoc* a = static_cast<CAssoc*>(pos);
        if (pos == BEFORE_START_POSITION) {
            a = nullptr;
            for (size_t b = 0; b < m_table.size() && !a; ++b) a = m_table[b];
        }
        rKey = a->key;
        rValue = a->value;
        CAssoc* next = a->pNext;
        // When the chain ends, the scan goes on from the following bucket. With A and B chained in
        // bucket 3 and C in 9, B leads to C, and C leaves pos null. As pos already names the next
        // entry, the one just returned may be removed.
        for (size_t b = a->nHashValue + 1; !next && b < m_table.size(); ++b) next = m_table[b];
        pos = next;
    }

private:
    CAssoc* GetAssocAt(ARG_KEY key, UINT& nHash) const
    {
        // The bucket index is set even when the table is still empty, because operator[] uses it
        // to insert after a miss.
        nHash = HashKey<ARG_KEY>(key) % m_nHashTableSize;
        if (m_table.empty()) return nullptr;
        for (CAssoc* a = m_table[nHash]; a; a = a->pNext)
            if (a->key == key) return a;
        return nullptr;
    }
    std::vector<CAssoc*> m_table;
    UINT m_nHashTableSize = 17;
    INT_PTR m_nCount = 0;
};

class CMapStringToString : public CMap<CString, LPCWSTR, CString, LPCWSTR> {
public:
    explicit CMapStringToString(INT_PTR nBlockSize = 10) : CMap(nBlockSize) {}
};
// The map frees its own entries but not what the stored pointers refer to; that stays with the
// caller.
class CMapStringToPtr : public CMap<CString, LPCWSTR, void*, void*> {
public:
    explicit CMapStringToPtr(INT_PTR nBlockSize = 10) : CMap(nBlockSize) {}
};
class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {
public:
    explicit CMapPtrToPtr(INT_PTR nBlockSize = 10) : CMap(nBlockSize) {}
};
// Keys hash as plain numbers: 16 gives 1 ^ 16 = 17, which is bucket 0 of the default 17.
class CMapWordToPtr : public CMap<WORD, WORD, void*, void*> {
public:
    explicit CMapWordToPtr(INT_PTR nBlockSize = 10) : CMap(nBlockSize) {}
};

class CStringArray : public CArray<CString, LPCWSTR> {};
class CPtrArray : public CArray<void*, void*> {};
class CDWordArray : public CArray<DWORD, DWORD> {};
class CUIntArray : public CArray<UINT, UINT> {};
class CWordArray : public CArray<WORD, WORD> {};
class CByteArray : public CArray<BYTE, BYTE> {};
class CStringList : public CList<CString, LPCWSTR> {
public:
    explicit CStringList(INT_PTR nBlockSize = 10) : CList(nBlockSize) {}
};
// As in the pointer maps, removing an element deletes only the node, not the object pointed to.
class CPtrList : public CList<void*, void*> {
public:
    explicit CPtrList(INT_PTR nBlockSize = 10) : CList(nBlockSize) {}
};
