#include "host/core/dispatch.h"

#include "host/core/errors.h"
#include "host/core/presenters.h"

namespace host {

bool guarded(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const EAbort&) {
        return false;
    } catch (const std::exception& e) {
        errorPresenter().showError(exceptionText(e));
    } catch (...) {
        errorPresenter().showError(QStringLiteral("An unexpected error occurred."));
    }
    return false;
}

}  // namespace host
