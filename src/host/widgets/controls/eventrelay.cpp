/*
 * Counts how deeply changes made by code are nested, which decides whether a handler runs guarded
 * or has its first exception held back.
 */
#include "host/widgets/controls/eventrelay.h"

#include "host/data/dispatch.h"

#include <utility>

namespace host {

void EventRelay::fromCode(const std::function<void()>& change) {
    // A nested change starts with no failure; the outer one's is put back afterwards.
    std::exception_ptr outer = std::exchange(m_pending, nullptr);
    ++m_depth;
    change();
    --m_depth;
    std::exception_ptr failure = std::exchange(m_pending, outer);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void EventRelay::raise(const std::function<void()>& handler) {
    if (m_depth == 0) {
        guarded(handler);
        return;
    }
    if (m_pending) {
        return;  // the operation already failed; later signals of the same change run nothing
    }
    try {
        handler();
    } catch (...) {
        m_pending = std::current_exception();
    }
}

}  // namespace host
