// The composition of the widget framework: where it puts its Qt presenters in as the defaults of
// every host context. It runs as the library loads, before a program or a package asks a context
// for a presenter, so the rooms below never name a widget.

#include "host/data/defaultpresenters.h"
#include "host/widgets/core/qtpresenters.h"

namespace {

const bool g_composed = [] {
    host::setDefaultPresenters({
        .error = &host::makeQtErrorPresenter,
        .busy = &host::makeQtBusyPresenter,
        .searchList = &host::makeQtSearchListPresenter,
        .lookupList = &host::makeQtLookupListPresenter,
        .report = &host::makeQtReportPresenter,
    });
    return true;
}();

}  // namespace
