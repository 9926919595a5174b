/*
 * Builds three lookups over the table PRATO, each with four statement texts and two declared
 * fields. createDishQueries allocates the queries and passes them to setupDishQueries, which
 * configures them one after the other. The object name has to be set before addDishFields runs,
 * because the field object names are derived from it. Two of the lookups filter by branch: a dish
 * qualifies when its CDFILAUXPRAT occurs inside the text bound to :P_CDFILIAL, or when it is 'P'.
 */
#include "rules/dish_queries.h"

namespace {

QStringList lines(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* text : texts) {
        out.append(QString::fromUtf8(text));
    }
    return out;
}

// Fits only a statement that reads the same in every dialect; one that searches text or takes
// parameters needs its own wording, as the other two queries show.
void setAll(TADOIBQuery& query, const QStringList& text) {
    query.SQL() = text;
    query.SQL_ORACLE() = text;
    query.SQL_MSSQL() = text;
    query.SQL_IB() = text;
}

void addDishFields(TADOIBQuery& query, int codeSize, const QString& codeLabel, int codeWidth) {
    // The prefix keeps the two field names apart between queries: for qryPrato they become
    // qryPratoCDPRATO and qryPratoNMPRATO. The model finds its fields by exactly these names, so
    // renaming a query means changing those lookups too.
    const QString name = query.objectName();
    TFieldDef code;
    code.name = QStringLiteral("CDPRATO");
    code.size = codeSize;
    code.displayLabel = codeLabel;
    code.displayWidth = codeWidth;
    query.addField(code, name + QStringLiteral("CDPRATO"));
    TFieldDef dish;
    dish.name = QStringLiteral("NMPRATO");
    dish.size = 40;
    dish.displayLabel = QStringLiteral("Nome");
    query.addField(dish, name + QStringLiteral("NMPRATO"));
}

}  // namespace

void setupDishQueries(TADOIBQuery& qryPesqPratoTodos, TADOIBQuery& qryPesqPrato,
                      TADOIBQuery& qryPrato) {
    qryPesqPratoTodos.setObjectName(QStringLiteral("qryPesqPratoTodos"));
    // DISTINCT applies to the pair of columns, so a code stored with two different names still
    // gives two rows. No branch condition applies here.
    setAll(qryPesqPratoTodos, lines({
                                  "SELECT DISTINCT",
                                  "   CDPRATO,",
                                  "   NMPRATO",
                                  "FROM",
                                  "   PRATO",
                                  "/**/",
                                  "ORDER BY",
                                  "   CDPRATO",
                              }));
    addDishFields(qryPesqPratoTodos, 10, QStringLiteral("Código"), 15);

    qryPesqPrato.setObjectName(QStringLiteral("qryPesqPrato"));
    // INSTR returns a position counted from 1, or 0 when nothing is found. With the list "0102"
    // and the code "02" it gives 3, so the dish is kept; a 'P' dish is kept whatever the list
    // holds.
    qryPesqPrato.SQL() = lines({
        "SELECT CDFILAUXPRAT, CDPRATO, NMPRATO",
        "  FROM PRATO",
        " WHERE (INSTR(:P_CDFILIAL, CDFILAUXPRAT) > 0 OR CDFILAUXPRAT = 'P')",
        " ORDER BY CDPRATO",
    });
    qryPesqPrato.SQL_ORACLE() = lines({
        "SELECT CDFILAUXPRAT, CDPRATO, NMPRATO",
        "  FROM PRATO",
        " WHERE ((INSTR(:P_CDFILIAL, CDFILAUXPRAT) > 0 OR CDFILAUXPRAT = 'P'))",
        " ORDER BY CDPRATO",
    });
    // CHARINDEX takes the sought text first and the searched text second, the reverse of INSTR, so
    // the arguments must not be copied over in the same order.
    qryPesqPrato.SQL_MSSQL() = lines({
        "SELECT CDFILAUXPRAT, CDPRATO, NMPRATO",
        "  FROM PRATO",
        " WHERE ((CHARINDEX(CDFILAUXPRAT, :P_CDFILIAL) > 0) OR CDFILAUXPRAT = 'P')",
        " ORDER BY CDPRATO ",
        " ",
        " ",
        " ",
        " ",
    });
    // Here the parameter enters through PARAM in the FROM clause and is read back as a column.
    // This is a cross join, so the result depends on PARAM giving one row: two would double every
    // dish, none would empty the list.
    qryPesqPrato.SQL_IB() = lines({
        "SELECT CDFILAUXPRAT, CDPRATO, NMPRATO",
        "  FROM PRATO, PARAM(:P_CDFILIAL) P_CDFILIAL",
        " WHERE (((INSTR(P_CDFILIAL.PARAM, CDFILAUXPRAT) > 0) OR CDFILAUXPRAT = 'P'))",
        " ORDER BY CDPRATO",
    });
    addDishFields(qryPesqPrato, 15, QStringLiteral("Código"), 0);

    qryPrato.setObjectName(QStringLiteral("qryPrato"));
    // Shared by three of the dialects. It ends in AND, so a condition must follow directly. With
    // :P_TODOS = 'T' the code test holds for every row; otherwise only the dish with the given
    // code passes.
    const QStringList head = lines({
        "SELECT",
        "   CDFILAUXPRAT,",
        "   CDPRATO,",
        "   NMPRATO",
        "FROM",
        "   PRATO",
        "WHERE",
        "   (CDPRATO = :P_CDPRATO OR :P_TODOS = 'T') AND",
    });
    // The outer parentheses hold the OR alternatives together behind the AND from head; without
    // them AND would bind tighter and a matching branch alone would let a dish through. The value
    // 'T' for :P_CDFILIAL lifts the branch filter.
    qryPrato.SQL() =
        head +
        lines({
            "   (((INSTR(:P_CDFILIAL, CDFILAUXPRAT) > 0) OR CDFILAUXPRAT = 'P') OR (:P_CDFILIAL = "
            "'T'))",
            "ORDER BY",
            "   CDPRATO ",
            " ",
        });
    qryPrato.SQL_ORACLE() =
        head +
        lines({
            "   (((INSTR(:P_CDFILIAL, CDFILAUXPRAT) > 0) OR CDFILAUXPRAT = 'P') OR (:P_CDFILIAL = "
            "'T'))",
            "ORDER BY",
            "   CDPRATO",
        });
    qryPrato.SQL_MSSQL() =
        head + lines({
                   "   (((CHARINDEX(CDFILAUXPRAT, :P_CDFILIAL) > 0) OR CDFILAUXPRAT = 'P') OR "
                   "(:P_CDFILIAL = 'T'))",
                   "ORDER BY",
                   "   CDPRATO ",
                   " ",
               });
    // Written out in full because the parameters have to appear in the FROM clause, which head
    // does not allow for. A change to the columns or conditions in head must be repeated here.
    qryPrato.SQL_IB() = lines({
        "SELECT",
        "   CDFILAUXPRAT,",
        "   CDPRATO,",
        "   NMPRATO",
        "FROM",
        "   PRATO,",
        "   PARAM(:P_CDPRATO) P_CDPRATO,",
        "   PARAM(:P_TODOS) P_TODOS,",
        "   PARAM(:P_CDFILIAL) P_CDFILIAL",
        "WHERE",
        "   (CDPRATO = P_CDPRATO.PARAM OR P_TODOS.PARAM = 'T') AND",
        // One line of the statement, split only for width.
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        "   (((INSTR(P_CDFILIAL.PARAM, CDFILAUXPRAT) > 0) OR CDFILAUXPRAT = 'P') OR "
        "(P_CDFILIAL.PARAM = 'T'))",
        "ORDER BY",
        "   CDPRATO ",
        " ",
    });
    addDishFields(qryPrato, 15, QStringLiteral("Prato"), 0);
}

DishQueries createDishQueries(QObject* owner, dtmDBGeral* database) {
    DishQueries queries;
    queries.qryPesqPratoTodos = new TADOIBQuery(owner, database);
    queries.qryPesqPrato = new TADOIBQuery(owner, database);
    queries.qryPrato = new TADOIBQuery(owner, database);
    setupDishQueries(*queries.qryPesqPratoTodos, *queries.qryPesqPrato, *queries.qryPrato);
    return queries;
}
