#pragma once

// The widget framework's Qt presenters, each defined beside its dialog; installed as the
// defaults of every host context by the framework's composition (host/widgets/composition.cpp).

#include <memory>

namespace host {

class BusyPresenter;
class ErrorPresenter;
class LookupListPresenter;
class ReportPresenter;
class SearchListPresenter;

std::unique_ptr<ErrorPresenter> makeQtErrorPresenter();
std::unique_ptr<BusyPresenter> makeQtBusyPresenter();
std::unique_ptr<SearchListPresenter> makeQtSearchListPresenter();
std::unique_ptr<LookupListPresenter> makeQtLookupListPresenter();
std::unique_ptr<ReportPresenter> makeQtReportPresenter();

}  // namespace host
