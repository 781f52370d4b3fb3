#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The two buffers each client of the server has, kept small because there
// may be tens of thousands of clients, most of them idle: nothing on the
// heap while they are empty, and what they took given back once they are.
// Their memory comes from operator new like the rest of the server's, so
// that a test can count all of it.

// The bytes of a request not yet whole: a header or a small request fits
// inline, a longer one goes to the heap until it is whole.
class TInputBytes {
public:
    static constexpr std::size_t InlineSize = 16;

    TInputBytes() = default;
    ~TInputBytes() { Release(); }
    TInputBytes(const TInputBytes&) = delete;
    TInputBytes& operator=(const TInputBytes&) = delete;

    const std::uint8_t* Data() const { return OnHeap() ? m_heap : m_inline; }
    std::size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    // Heap memory taken, 0 while inline.
    std::size_t Capacity() const { return OnHeap() ? m_capacity : 0; }

    void Append(const std::uint8_t* data, std::size_t size) {
        if (size == 0)
            return;
        Reserve(m_size + size);
        std::memcpy(Bytes() + m_size, data, size);
        m_size += static_cast<std::uint32_t>(size);
    }

    // Takes `count` bytes off the front; back inline once the rest fits.
    void DropFront(std::size_t count) {
        const std::size_t rest = m_size - count;
        if (OnHeap() && rest <= InlineSize) {
            std::uint8_t* heap = m_heap;
            std::memcpy(m_inline, heap + count, rest);
            delete[] heap;
            m_capacity = InlineSize;
        } else {
            std::memmove(Bytes(), Bytes() + count, rest);
        }
        m_size = static_cast<std::uint32_t>(rest);
    }

    void Clear() {
        Release();
        m_size = 0;
    }

private:
    bool OnHeap() const { return m_capacity > InlineSize; }
    std::uint8_t* Bytes() { return OnHeap() ? m_heap : m_inline; }

    void Reserve(std::size_t wanted) {
        if (wanted <= m_capacity)
            return;
        std::size_t capacity = m_capacity * 2;
        if (capacity < wanted)
            capacity = wanted;
        auto* heap = new std::uint8_t[capacity];
        std::memcpy(heap, Data(), m_size);
        if (OnHeap())
            delete[] m_heap;
        m_heap = heap;
        m_capacity = static_cast<std::uint32_t>(capacity);
    }

    void Release() {
        if (OnHeap())
            delete[] m_heap;
        m_capacity = InlineSize;
    }

    union {
        std::uint8_t* m_heap;
        std::uint8_t m_inline[InlineSize];
    };
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = InlineSize; // above InlineSize: on the heap
};

// Replies not yet sent, sent from the front, on the heap only while some
// wait or a burst goes on: a client whose replies go out at once never has
// any.
class TOutputQueue {
public:
    // Sent bytes left at the front before they are moved out: a client that
    // keeps reading but never catches up would otherwise only grow the back.
    static constexpr std::size_t CompactAt = 64 * 1024;

    TOutputQueue() = default;
    ~TOutputQueue() { delete[] m_data; }
    TOutputQueue(const TOutputQueue&) = delete;
    TOutputQueue& operator=(const TOutputQueue&) = delete;

    const std::uint8_t* Front() const { return m_data + m_start; }
    std::size_t Queued() const { return m_end - m_start; }
    std::size_t Capacity() const { return m_capacity; }

    void Append(const std::uint8_t* data, std::size_t size) {
        if (size == 0)
            return;
        if (m_end + size > m_capacity && m_start > 0) {
            std::memmove(m_data, m_data + m_start, Queued());
            m_end -= m_start;
            m_start = 0;
        }
        if (m_end + size > m_capacity) {
            std::size_t capacity = static_cast<std::size_t>(m_capacity) * 2;
            if (capacity < m_end + size)
                capacity = m_end + size;
            auto* grown = new std::uint8_t[capacity];
            if (Queued() > 0)
                std::memcpy(grown, m_data + m_start, Queued());
            delete[] m_data;
            m_end -= m_start;
            m_start = 0;
            m_data = grown;
            m_capacity = static_cast<std::uint32_t>(capacity);
        }
        std::memcpy(m_data + m_end, data, size);
        m_end += static_cast<std::uint32_t>(size);
    }

    // `count` bytes were sent. An emptied queue keeps its memory for the
    // rest of a burst; Release gives it back.
    void Consume(std::size_t count) {
        m_start += static_cast<std::uint32_t>(count);
        if (m_start == m_end) {
            m_start = m_end = 0;
        } else if (m_start >= CompactAt) {
            std::memmove(m_data, m_data + m_start, Queued());
            m_end -= m_start;
            m_start = 0;
        }
    }

    // Gives the memory of an empty queue back.
    void Release() {
        if (Queued() > 0)
            return;
        delete[] m_data;
        m_data = nullptr;
        m_start = m_end = m_capacity = 0;
    }

private:
    std::uint8_t* m_data = nullptr;
    std::uint32_t m_start = 0;
    std::uint32_t m_end = 0;
    std::uint32_t m_capacity = 0;
};
