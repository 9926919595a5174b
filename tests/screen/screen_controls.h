/*
 * Turns the screen's object names into typed pointers once, so that a test can write ui->btpFilial
 * instead of searching. A single macro list of type and name pairs is expanded twice in
 * ScreenControls: to declare a null pointer for each pair, and in the constructor to fill it
 * through find. The two cannot drift apart, and another control needs only another line in the
 * list. The pointers are borrowed and hold only while the screen lives.
 */
#pragma once

// The screen's controls and components, found by their object names as a host finds them.

#include "host/data/adoibquery.h"
#include "host/data/clientdataset.h"
#include "host/data/dataset.h"
#include "host/data/netconnection.h"
#include "host/widgets/controls/btnpesquisa.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QString>

#include <stdexcept>

namespace screentest {

// Type and object name of every control and component the screen names.
#define PLA90100_SCREEN_OBJECTS(X)              \
    X(QFrame, panPrincipal)                     \
    X(QGroupBox, grbOrigem)                     \
    X(QGroupBox, grbPadrao)                     \
    X(TCheckBox, chbPadrao)                     \
    X(TCheckBox, chbLocal)                      \
    X(TCheckBox, chbPorServico)                 \
    X(QGroupBox, grbAgrupFilial)                \
    X(QLabel, lblFilial)                        \
    X(TBtnPesquisa, btpGrupFili)                \
    X(TEdit, edtNmGrupFili)                     \
    X(QGroupBox, grbFiltroFilial)               \
    X(TRadioButton, rbtFilialTodas)             \
    X(TRadioButton, rbtFilialLista)             \
    X(TBtnPesquisa, btpFilial)                  \
    X(TMaskEdit, medCdGrupFili)                 \
    X(QGroupBox, grbServico)                    \
    X(TRadioButton, rbtListaServ)               \
    X(TRadioButton, rbtTodosServ)               \
    X(TBtnPesquisa, btnPesqServ)                \
    X(QGroupBox, grbPrato)                      \
    X(QLabel, lblPratOrig)                      \
    X(QLabel, lblPratDest)                      \
    X(TMaskEdit, medPratoIni)                   \
    X(TBtnPesquisa, btpPratOrig)                \
    X(TEdit, edtNmPratoIni)                     \
    X(TMaskEdit, medPratoFin)                   \
    X(TBtnPesquisa, btpPratDest)                \
    X(TEdit, edtNmPratoFin)                     \
    X(TNetConnection, netRelListPraEquiSubsAut) \
    X(TClientDataSet, cdsGrupFili)              \
    X(TDataSource, dtsGrupFili)                 \
    X(TClientDataSet, cdsFilial)                \
    X(TDataSource, dtsFilial__)                 \
    X(TClientDataSet, cdsPesqServ)              \
    X(TDataSource, dtsPesqServ)                 \
    X(TADOIBQuery, qryPesqPratoTodos)           \
    X(TADOIBQuery, qryPesqPrato)                \
    X(TADOIBQuery, qryPrato)                    \
    X(TDataSource, dtsPesqPrato)                \
    X(TField, qryPesqPratoTodosCDPRATO)         \
    X(TField, qryPesqPratoTodosNMPRATO)         \
    X(TField, qryPesqPratoCDPRATO)              \
    X(TField, qryPesqPratoNMPRATO)              \
    X(TField, qryPratoCDPRATO)                  \
    X(TField, qryPratoNMPRATO)

// Looked up once the screen is made; a name the screen does not carry fails the test.
struct ScreenControls {
    // The first object that is missing throws out of the constructor, so a ScreenControls that
    // exists has its pointers filled.
    explicit ScreenControls(const QObject& screen) {
// #name makes the searched text from the member's name, so the two must match: (TEdit,
// edtNmGrupFili) looks for a TEdit called "edtNmGrupFili".
#define PLA90100_FIND(type, name) name = find<type>(screen, #name);
        PLA90100_SCREEN_OBJECTS(PLA90100_FIND)
#undef PLA90100_FIND
    }

    template <typename T>
    static T* find(const QObject& screen, const char* name) {
        // The search goes through nested children and matches type as well as name: an object with
        // the right name that is not a T counts as missing.
        T* found = screen.findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr) {
            // An exception works in a function that returns a value, where a fatal GoogleTest
            // assertion would not compile.
            throw std::runtime_error(std::string("the screen has no ") + name);
        }
        return found;
    }

// The constructor above may use these members before they are declared, because a member
// function's body sees the whole class.
#define PLA90100_MEMBER(type, name) type* name = nullptr;
    PLA90100_SCREEN_OBJECTS(PLA90100_MEMBER)
#undef PLA90100_MEMBER
};

}  // namespace screentest
