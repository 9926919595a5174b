#pragma once

#include "pla90100data_export.h"

namespace host {

// What the host context knows of a general database module: that it owns one, made by the
// composition's maker (host/data/hostdefaults.h), or is handed one, and lets it go when the
// environment changes. dtmDBGeral is the module; its users reach it by dtmDBGeral::instance().
class PLA90100DATA_EXPORT DatabaseModule {
public:
    DatabaseModule() = default;
    virtual ~DatabaseModule();
    DatabaseModule(const DatabaseModule&) = delete;
    DatabaseModule& operator=(const DatabaseModule&) = delete;
};

}  // namespace host
