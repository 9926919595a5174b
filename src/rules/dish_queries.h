#pragma once

// The three dish queries of the dish range selection: their statement texts in every dialect and
// their declared fields, kept in one place.

#include "host/data/adoibquery.h"

class QObject;

// Gives the queries their object names, the four statement texts and the fields CDPRATO and
// NMPRATO (object names "<query>CDPRATO", "<query>NMPRATO"). The queries stay closed.
void setupDishQueries(TADOIBQuery& qryPesqPratoTodos, TADOIBQuery& qryPesqPrato,
                      TADOIBQuery& qryPrato);

struct DishQueries {
    TADOIBQuery* qryPesqPratoTodos = nullptr;
    TADOIBQuery* qryPesqPrato = nullptr;
    TADOIBQuery* qryPrato = nullptr;
};

// Creates the three queries as children of `owner`, set up as above, on `database` (nullptr: the
// module in force when they are opened).
DishQueries createDishQueries(QObject* owner, dtmDBGeral* database = nullptr);
