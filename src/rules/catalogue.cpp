/*
 * Builds the fixed table of message texts that the screen's logic looks up by key. Each entry is
 * one string, the key before the bar and the Portuguese text after it, and a fresh list is
 * returned on every call. The checks name these keys as plain string literals when they refuse or
 * show a busy message, so the compiler does not notice a key renamed on one side only.
 */
#include "rules/catalogue.h"

namespace rules {

// Arq_Rel_Err carries two %s places, the report code first and the directory second, so a reworded
// text must keep both in that order.
QStringList catalogue() {
    return {
        QStringLiteral("Arq_Rel_Err|O arquivo contendo a definição do relatório de código '%s' não "
                       "foi encontrado no diretório '%s'."),
        QStringLiteral("NovoCaption|Título do relatório"),
        QStringLiteral("NovoPrompt|Informe o título do relatório:"),
        QStringLiteral("VD_TRAD|Validando tradução de relatórios"),
        QStringLiteral("GRUPFILI_N_CAD|Agrupamento de filiais não cadastrado."),
        QStringLiteral("GET_FILI|Carregando dados das filiais..."),
        QStringLiteral("FILI_N_CAD|Filial não cadastrada."),
        QStringLiteral("FILI_N_INF|Filial deve ser informada."),
        QStringLiteral("Serv_cad|Não há serviço cadastrado."),
        QStringLiteral("SERVICO|Serviço"),
        QStringLiteral("Serv_Ncad|Não há serviço cadastrado."),
        QStringLiteral("FILIAL|Filial"),
        QStringLiteral("PROD_N_CAD|Produto não cadastrado."),
        QStringLiteral("PRODINI_N_INF|Produto inicial deve ser informado."),
        QStringLiteral("PRODFIN_N_INF|Produto final deve ser informado."),
        QStringLiteral("ProdIni>ProdFim|Produto Inicial deve ser menor ou igual ao Produto Final."),
        QStringLiteral("OPCAO_N_INF|Opção de origem deve ser informada."),
        QStringLiteral("GET_SERVICO|Carregando serviços..."),
        QStringLiteral("SERV_N_INF|Serviço deve ser informado."),
        QStringLiteral("PRATO_INF|Prato deve ser informado."),
        QStringLiteral("PRATO_N_CAD|Prato não cadastrado."),
    };
}

}  // namespace rules
