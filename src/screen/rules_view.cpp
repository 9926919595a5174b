// The screen as the view of its rules: the controls read into the model before it is asked,
// the texts it changes written back at once, its refusals shown with the focus on the control
// to correct.

#include "host/data/busy.h"
#include "host/data/utilities.h"
#include "host/widgets/controls/btnpesquisa.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
#include "screen/frmrelpratoequi.h"

#include <exception>

namespace {
constexpr int kBusyKind = 6;
}  // namespace

using rules::Field;

void TfrmRelPratoEqui::showText(Field field, const QString& text) {
    switch (field) {
        case Field::GrupFili:
            medCdGrupFili->setText(text);
            break;
        case Field::NmGrupFili:
            edtNmGrupFili->setText(text);
            break;
        case Field::PratoIni:
            medPratoIni->setText(text);
            break;
        case Field::NmPratoIni:
            edtNmPratoIni->setText(text);
            break;
        case Field::PratoFin:
            medPratoFin->setText(text);
            break;
        case Field::NmPratoFin:
            edtNmPratoFin->setText(text);
            break;
        case Field::Origem:
        case Field::Filial:
        case Field::Servico:
            break;
    }
}

void TfrmRelPratoEqui::busy(const QString& text, const std::function<void()>& work) {
    WithShowAvi(frmRelPratoEqui, kBusyKind, text, work);
}

void TfrmRelPratoEqui::readChoice() {
    rules::Choice& c = m_model.choice;
    c.padrao = chbPadrao->isChecked();
    c.local = chbLocal->isChecked();
    c.porServico = chbPorServico->isChecked();
    c.grupFili = medCdGrupFili->text();
    c.nmGrupFili = edtNmGrupFili->text();
    c.filialTodas = rbtFilialTodas->isChecked();
    c.servTodos = rbtTodosServ->isChecked();
    c.pratoIni = medPratoIni->text();
    c.nmPratoIni = edtNmPratoIni->text();
    c.pratoFin = medPratoFin->text();
    c.nmPratoFin = edtNmPratoFin->text();
}

QWidget* TfrmRelPratoEqui::controlOf(Field field) const {
    switch (field) {
        case Field::Origem:
            return chbPadrao;
        case Field::GrupFili:
            return medCdGrupFili;
        case Field::NmGrupFili:
            return edtNmGrupFili;
        case Field::Filial:
            return rbtFilialLista;
        case Field::Servico:
            return rbtListaServ;
        case Field::PratoIni:
            return medPratoIni;
        case Field::NmPratoIni:
            return edtNmPratoIni;
        case Field::PratoFin:
            return medPratoFin;
        case Field::NmPratoFin:
            return edtNmPratoFin;
    }
    return nullptr;
}

void TfrmRelPratoEqui::ask(const std::function<void()>& request, QWidget* blamed) {
    readChoice();
    try {
        request();
    } catch (const rules::Refusal& refusal) {
        QWidget* control = blamed != nullptr ? blamed : controlOf(refusal.field());
        if (refusal.field() == Field::PratoIni || refusal.field() == Field::PratoFin) {
            // A dish code gets the focus back after the message, as after any failure of its
            // check, and only while its edit is enabled.
            try {
                MensErro(refusal.message(), true);
            } catch (...) {
                if (control->isEnabled()) {
                    control->setFocus();
                }
                throw;
            }
        } else {
            host::setFocusFromCode(control);
            MensErro(refusal.message(), true);
        }
    } catch (const rules::FieldFailure& failure) {
        QWidget* control = blamed != nullptr ? blamed : controlOf(failure.field());
        if (control->isEnabled()) {
            control->setFocus();
        }
        std::rethrow_if_nested(failure);
        throw;
    }
}

void TfrmRelPratoEqui::checkBeforeAsking() {
    // Without a chosen report the base screen does nothing, and neither do the checks.
    if (chosenDefinition()) {
        ask([this] { m_model.checkChoice(); });
    }
}
