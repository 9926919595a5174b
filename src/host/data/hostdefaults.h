#pragma once

#include "pla90100data_export.h"

#include <memory>

class HostEnvironment;

namespace host {

class BusyPresenter;
class DatabaseModule;
class ErrorPresenter;
class LookupListPresenter;
class ReportPresenter;
class SearchListPresenter;

// What a host context makes for itself where nothing is installed: its presenters and its
// general database module. The widget framework's composition sets them as it loads. A presenter
// maker left empty gives a presenter that opens no window (an error goes to the log, a list is
// cancelled, a report is not shown); without a database maker a context has no module.
struct PLA90100DATA_EXPORT HostDefaults {
    std::unique_ptr<ErrorPresenter> (*error)() = nullptr;
    std::unique_ptr<BusyPresenter> (*busy)() = nullptr;
    std::unique_ptr<SearchListPresenter> (*searchList)() = nullptr;
    std::unique_ptr<LookupListPresenter> (*lookupList)() = nullptr;
    std::unique_ptr<ReportPresenter> (*report)() = nullptr;
    // The module opened from the settings of the context's environment.
    std::unique_ptr<DatabaseModule> (*database)(const HostEnvironment& environment) = nullptr;
};

// Set once, by the composition of a front end, before any context is used.
PLA90100DATA_EXPORT void setHostDefaults(const HostDefaults& defaults);

}  // namespace host
