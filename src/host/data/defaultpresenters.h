#pragma once

#include "pla90100data_export.h"

#include <memory>

namespace host {

class BusyPresenter;
class ErrorPresenter;
class LookupListPresenter;
class ReportPresenter;
class SearchListPresenter;

// The makers of the presenters a host context uses where none is installed. The widget framework
// sets its Qt ones as it loads; a maker left empty gives a presenter that opens no window (an
// error goes to the log, a list is cancelled, a report is not shown).
struct PLA90100DATA_EXPORT DefaultPresenters {
    std::unique_ptr<ErrorPresenter> (*error)() = nullptr;
    std::unique_ptr<BusyPresenter> (*busy)() = nullptr;
    std::unique_ptr<SearchListPresenter> (*searchList)() = nullptr;
    std::unique_ptr<LookupListPresenter> (*lookupList)() = nullptr;
    std::unique_ptr<ReportPresenter> (*report)() = nullptr;
};

// Set once, by the composition of a front end, before any context is used.
PLA90100DATA_EXPORT void setDefaultPresenters(const DefaultPresenters& makers);

}  // namespace host
