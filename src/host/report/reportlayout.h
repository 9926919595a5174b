#pragma once

// Everything that lays a report out from its rows: the printed pages and the files.

#include "host/report/csvwriter.h"
#include "host/report/htmlwriter.h"
#include "host/report/pagemodel.h"
#include "host/report/pdfwriter.h"
#include "host/report/reportdata.h"
#include "host/report/reporttext.h"
#include "host/report/rowwriter.h"
#include "host/report/threadedwriter.h"
#include "host/report/workbookwriter.h"
