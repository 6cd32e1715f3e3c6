#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace tessaline::app {

// A value that tells whoever listens about every write: each set() runs every
// callback, in registration order, also when the new value equals the old one.
// Registering a callback never runs it, and nothing removes one, so callbacks
// registered again and again pile up and all keep running.
template <typename T>
class Var {
public:
    using Callback = std::function<void(const T&)>;

    Var() = default;
    explicit Var(T value) : m_value(std::move(value)) {}
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;

    const T& get() const { return m_value; }
    operator const T&() const { return m_value; }

    void set(T value) {
        m_value = std::move(value);
        // By index and up to the count at the start: a callback may register
        // further callbacks, which then run from the next write on.
        const std::size_t count = m_callbacks.size();
        for (std::size_t i = 0; i < count; ++i)
            m_callbacks[i](m_value);
    }

    void trace(Callback callback) { m_callbacks.push_back(std::move(callback)); }
    std::size_t traceCount() const { return m_callbacks.size(); }

private:
    T m_value{};
    std::vector<Callback> m_callbacks;
};

} // namespace tessaline::app
