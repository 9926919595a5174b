#pragma once

#include <exception>
#include <functional>

namespace host {

// Runs a control's event handler. A change made by code (a setter) runs the handler directly and
// keeps its exception, to re-throw it once the Qt call that emitted the signal has returned, so it
// reaches the code that called the setter. A change made by the user runs through guarded().
class EventRelay {
public:
    // Makes the change through Qt; re-throws an exception of a handler it raised.
    void fromCode(const std::function<void()>& change);
    // Called from the Qt signal: runs the handler as the origin of the change demands.
    void raise(const std::function<void()>& handler);
    bool inCodeChange() const { return m_depth > 0; }

private:
    int m_depth = 0;
    std::exception_ptr m_pending;
};

}  // namespace host
