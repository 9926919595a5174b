#pragma once

// The framework's Qt presenters, made by the host context when nothing else is installed. Each
// is defined beside its interface.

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
