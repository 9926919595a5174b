#pragma once

#include "host/data/clientdataset.h"
#include "host/data/netconnection.h"

#include <QString>

// The remote module "Pla90100.rdmRelListPraEquiSubsAut" as the report screen calls it; names and
// fields come from protocol/contract.h. A failure's message says in the planner's words what
// could not be fetched or done, and why; the method is named in the link's log (lcLink). Every
// failure passes on unchanged (RemoteCallError, or
// EAbort after a refused packet was shown, or RemoteError for an answer of the wrong kind), and
// nothing of the target dataset or variable changes then.
namespace remote {

// The module name to give the connection as its ServerName.
QString serverName();

// Field declarations of the screen's client datasets, in order.
void declareGrupFiliFields(TClientDataSet& cds);
void declareFilialFields(TClientDataSet& cds);
void declarePesqServFields(TClientDataSet& cds);

// "GetGrupFili": every branch group.
void loadGrupFili(TNetConnection& conn, TClientDataSet& cds);
// "getFilial": the branches of a group.
void loadFilial(TNetConnection& conn, TClientDataSet& cds, const QString& groupCode);
// "InsFiliLista": the services of the listed branches; stFiliais takes the list handed back.
void loadPesqServ(TNetConnection& conn, TClientDataSet& cds, QString& stFiliais,
                  const QString& groupCode);
// "InsFiliServLista": creates the selection list and returns its number as text, as the server
// wrote it (any text, empty included; a whole number as its decimal text); null and other values
// are refused. The branch and service arguments go by reference, as copies; what the server
// hands back in them is dropped.
QString insFiliServLista(TNetConnection& conn, const QString& branchArg, const QString& serviceArg,
                         const QString& operador, const QString& groupCode);
// "ProDelLista": deletes the selection list; stNrLista takes the text handed back. The answer's
// value is not examined: anything but null is only logged (lcLink).
void proDelLista(TNetConnection& conn, QString& stNrLista);

}  // namespace remote
