#pragma once
// RelaxedWord<T>: a word of plain data that one thread writes while another reads it, such as a
// parameter's value that the editor sets while the render reads it every block. Every read is a
// relaxed atomic load and every write a relaxed atomic store: a reader never sees a torn value,
// the compiler keeps each access (it may not cache the word across a loop of the other thread's
// writes), and ThreadSanitizer sees atomics. On x86 they are the same plain moves as before.
// Relaxed order gives no ordering with other words: a word that hands over other data needs a
// release store and an acquire load of its own.
//
// It has the size and alignment of T, converts to T and takes T, so code reads and writes it as
// a T. What does not carry over is spelled out where it is used: its address is no T* (read it
// into a T first), it is no T for template deduction (std::max(p->m_fValue, 0.0f) does not
// compile; read it first), and it cannot go through "..." (printf: pass T(word)). A compound
// assignment is a load and then a store, not one atomic step: only for words with one writer.
template <class T>
class RelaxedWord {
public:
    RelaxedWord() = default;   // as uninitialised as a T member
    explicit RelaxedWord(T v) { Store(v); }
    RelaxedWord(const RelaxedWord& o) { Store(o.Load()); }
    RelaxedWord& operator=(const RelaxedWord& o)
    {
        Store(o.Load());
        return *this;
    }
    // Returns the value stored, as std::atomic does: in a chain (a = b = v) the outer word
    // takes v itself, never b read back after another thread may have written it.
    T operator=(T v)
    {
        Store(v);
        return v;
    }
    operator T() const { return Load(); }

    T Load() const
    {
        T v;
        __atomic_load(&m_v, &v, __ATOMIC_RELAXED);
        return v;
    }
    void Store(T v) { __atomic_store(&m_v, &v, __ATOMIC_RELAXED); }

    T operator+=(T v)
    {
        const T r = T(Load() + v);
        Store(r);
        return r;
    }
    T operator-=(T v)
    {
        const T r = T(Load() - v);
        Store(r);
        return r;
    }
    T operator*=(T v)
    {
        const T r = T(Load() * v);
        Store(r);
        return r;
    }
    T operator/=(T v)
    {
        const T r = T(Load() / v);
        Store(r);
        return r;
    }
    T operator|=(T v)
    {
        const T r = T(Load() | v);
        Store(r);
        return r;
    }
    T operator&=(T v)
    {
        const T r = T(Load() & v);
        Store(r);
        return r;
    }

private:
    T m_v;
};

static_assert(sizeof(RelaxedWord<float>) == sizeof(float) && alignof(RelaxedWord<float>) == alignof(float),
              "a relaxed float keeps the layout of a float");
static_assert(sizeof(RelaxedWord<unsigned char>) == 1, "a relaxed byte keeps the layout of a byte");
