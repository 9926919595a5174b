/*
 * Turns the outcome of event work into a bool, reporting failures on the way.
 */
#include "host/data/dispatch.h"

#include "host/data/errors.h"

#include <QCoreApplication>
#include "host/data/busy.h"

namespace host {

bool guarded(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const EAbort&) {
        // Caught before std::exception, its base, or a silent abort would show a message.
        return false;
    } catch (const std::exception& e) {
        showMessage(exceptionText(e));
    } catch (...) {
        showMessage(QCoreApplication::translate("host", "Ocorreu um erro inesperado."));
    }
    return false;
}

}  // namespace host
