// The page: sign-in, the report's choice (kept in the page's address, so a link reopens it),
// its download, and the operator's API tokens. Every check is the service's; the page shows
// what the service answers.
'use strict';

const estado = {
  csrf: '', sel: { stFiliais: '', stServicos: '' },
  anterior: { grupo: '', pratoIni: '', pratoFin: '' },
  filialUnica: '',  // single-branch mode: the user's branch, the only one the screen works for
};

function el(id) { return document.getElementById(id); }

function avisar(texto, campo) {
  const aviso = el('aviso');
  aviso.textContent = texto || '';
  document.querySelectorAll('[aria-invalid="true"]').forEach((c) => c.removeAttribute('aria-invalid'));
  if (campo) {
    campo.setAttribute('aria-invalid', 'true');
    campo.setAttribute('aria-describedby', 'aviso');
    campo.focus();
  }
}

async function pedir(metodo, caminho, corpo) {
  const cabecalhos = { 'Accept': 'application/json' };
  if (corpo !== undefined) cabecalhos['Content-Type'] = 'application/json';
  if (metodo !== 'GET' && estado.csrf) cabecalhos['X-CSRF-Token'] = estado.csrf;
  const resposta = await fetch(caminho, {
    method: metodo,
    headers: cabecalhos,
    body: corpo === undefined ? undefined : JSON.stringify(corpo),
    credentials: 'same-origin',
  });
  let dados = {};
  if (resposta.status !== 204) {
    try { dados = await resposta.json(); } catch (e) { dados = {}; }
  }
  return { status: resposta.status, dados };
}

function mostrarEntrada() {
  estado.csrf = '';
  el('quem').hidden = true;
  el('painel').hidden = true;
  el('entrada').hidden = false;
  el('operador').focus();
}

function mostrarPainel(sessao) {
  estado.csrf = sessao.csrf;
  el('operador-atual').textContent = sessao.operador;
  el('quem').hidden = false;
  el('entrada').hidden = true;
  el('painel').hidden = false;
  aplicarFilialUnica(sessao.filialUnica || '');
  carregarDefinicoes().then(async () => { el('definicao').focus(); await preencherDoEndereco(); });
  carregarTokens();
}

// The controls a refusal can blame, by the rules' field names.
const campos = {
  origem: 'chbPadrao', grupFili: 'grupo', filial: 'rbtFilialLista', servico: 'rbtListaServ',
  pratoIni: 'prato-ini', pratoFin: 'prato-fin',
};

// The choice as the screen's rules read it.
function lerEscolha() {
  return {
    padrao: el('chbPadrao').checked,
    local: el('chbLocal').checked,
    porServico: el('chbPorServico').checked,
    grupFili: el('grupo').value,
    nmGrupFili: el('nome-grupo').textContent,
    filialTodas: el('rbtFilialTodas').checked,
    servTodos: el('rbtTodosServ').checked,
    pratoIni: el('prato-ini').value,
    nmPratoIni: el('nome-prato-ini').textContent,
    pratoFin: el('prato-fin').value,
    nmPratoFin: el('nome-prato-fin').textContent,
  };
}

// What the rules answered: the shown texts and the branch and service lists. A code the person
// changed while the answer was on its way keeps what was typed (its own check follows).
function aplicar(enviado, escolha, selecao) {
  const codigos = [['grupo', 'grupFili', 'nome-grupo', 'nmGrupFili'],
    ['prato-ini', 'pratoIni', 'nome-prato-ini', 'nmPratoIni'],
    ['prato-fin', 'pratoFin', 'nome-prato-fin', 'nmPratoFin']];
  for (const [id, chave, nome, chaveNome] of codigos) {
    if (el(id).value !== enviado[chave]) continue;
    el(id).value = escolha[chave];
    el(nome).textContent = escolha[chaveNome];
  }
  estado.anterior = { grupo: el('grupo').value, pratoIni: el('prato-ini').value,
    pratoFin: el('prato-fin').value };
  estado.sel = selecao;
  atualizarLink();
}

// One action of the person, asked of the screen's rules; null when they refused (shown, with
// the focus on the field to correct). Actions go one at a time, in the order they were made, as
// the screen's events do.
let fila = Promise.resolve();
function tela(acao, extra = {}) {
  const vez = fila.then(async () => {
    const enviado = lerEscolha();
    const { status, dados } = await pedir('POST', '/api/tela',
      { acao, escolha: enviado, estado: estado.sel, ...extra });
    if (dados.escolha) aplicar(enviado, dados.escolha, dados.estado);
    if (status === 200) { avisar(''); return dados; }
    if (status === 401) { mostrarEntrada(); return null; }
    avisar(dados.erro || 'O pedido falhou.', dados.campo ? el(campos[dados.campo]) : null);
    return null;
  });
  fila = vez.catch(() => null);
  return vez;
}

function chavesDe(lista) { return (lista || '').split('_').filter(Boolean); }

// The choice as the link carries it (the service's /api/relatorio reads the same names).
function escolha() {
  const origens = [['chbPadrao', 'P'], ['chbLocal', 'F'], ['chbPorServico', 'S']]
    .filter(([id]) => el(id).checked).map(([, letra]) => letra).join('');
  const consulta = new URLSearchParams();
  if (el('definicao').value) consulta.set('relatorio', el('definicao').value);
  if (el('grupo').value.trim()) consulta.set('grupo', el('grupo').value.trim());
  consulta.set('filiais', el('rbtFilialTodas').checked ? 'all' : chavesDe(estado.sel.stFiliais).join(','));
  consulta.set('servicos', el('rbtTodosServ').checked ? 'all' : chavesDe(estado.sel.stServicos).join(','));
  consulta.set('de', el('prato-ini').value.trim());
  consulta.set('ate', el('prato-fin').value.trim());
  consulta.set('origens', origens);
  consulta.set('formato', el('formato').value);
  return consulta;
}

// Single-branch mode, as the screen sets it up when it opens: the group and branch controls
// disabled at their defaults (no group, "Lista"), the branch list the user's branch. The
// service holds to the same whatever a request says.
function aplicarFilialUnica(filial) {
  estado.filialUnica = filial;
  for (const id of ['grupo', 'btpGrupFili', 'rbtFilialTodas', 'rbtFilialLista', 'btpFilial']) {
    el(id).disabled = Boolean(filial);
  }
  if (filial) {
    el('grupo').value = '';
    el('nome-grupo').textContent = '';
    el('rbtFilialLista').checked = true;
    estado.sel.stFiliais = filial;
  }
  mostrarEscolhidos();
}

function mostrarEscolhidos() {
  const filiais = chavesDe(estado.sel.stFiliais);
  const servicos = chavesDe(estado.sel.stServicos);
  el('filiais-escolhidas').textContent = estado.filialUnica
    ? 'Filial única: ' + estado.filialUnica
    : !el('rbtFilialTodas').checked && filiais.length ? 'Filiais escolhidas: ' + filiais.join(', ') : '';
  el('servicos-escolhidos').textContent = !el('rbtTodosServ').checked && servicos.length
    ? 'Serviços escolhidos: ' + servicos.join(', ') : '';
  el('btpFilial').disabled = el('rbtFilialTodas').checked || Boolean(estado.filialUnica);
  el('btnPesqServ').disabled = el('rbtTodosServ').checked;
}

function atualizarLink() {
  const endereco = '/?' + escolha().toString();
  history.replaceState(null, '', endereco);
  const link = el('link-escolha');
  link.href = endereco;
  link.textContent = location.origin + endereco;
  mostrarEscolhidos();
}

// Opening a link fills the form and asks the rules as the person would have: the group, its
// branches, their services, both dishes.
async function preencherDoEndereco() {
  const dados = new URLSearchParams(location.search);
  const valor = (nome) => dados.get(nome);
  if (valor('relatorio') !== null) el('definicao').value = valor('relatorio');
  const origens = valor('origens');
  if (origens !== null) {
    el('chbPadrao').checked = origens.includes('P');
    el('chbLocal').checked = origens.includes('F');
    el('chbPorServico').checked = origens.includes('S');
  }
  if (valor('formato') !== null) el('formato').value = valor('formato');
  const filiais = valor('filiais');
  const servicos = valor('servicos');
  if (filiais !== null && !estado.filialUnica) el(filiais.toLowerCase() === 'all' ? 'rbtFilialTodas' : 'rbtFilialLista').checked = true;
  if (servicos !== null) el(servicos.toLowerCase() === 'all' ? 'rbtTodosServ' : 'rbtListaServ').checked = true;
  el('prato-ini').value = valor('de') || '';
  el('prato-fin').value = valor('ate') || '';
  atualizarLink();
  if (!location.search) return;
  // In single-branch mode the link's group and branches are not the page's to choose.
  if (!estado.filialUnica) el('grupo').value = valor('grupo') || '';
  if (el('grupo').value && !await tela('grupo', { anterior: '' })) return;
  const lista = (texto) => (texto || '').split(',').map((c) => c.trim()).filter(Boolean);
  if (!estado.filialUnica && filiais && filiais.toLowerCase() !== 'all' && lista(filiais).length
      && !await tela('marcarFiliais', { marcados: lista(filiais) })) return;
  if (servicos && servicos.toLowerCase() !== 'all' && lista(servicos).length
      && !await tela('marcarServicos', { marcados: lista(servicos) })) return;
  for (const limite of ['pratoIni', 'pratoFin']) {
    if (el(campos[limite]).value && !await tela('prato', { limite, anterior: '' })) return;
  }
}

// A lookup: the rows of `lista` to pick one (or, `multipla`, to mark several), filtered as the
// person types (accent-blind; a code from its start). Resolves with the keys, or null.
function escolherNaLista(lista, multipla, marcados) {
  const dialogo = el('pesquisa');
  const filtro = el('pesquisa-filtro');
  const caixa = el('pesquisa-lista');
  const marcas = new Set(marcados || []);
  let atual = 0;
  let vistas = [];
  const semAcento = (texto) => texto.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
  el('pesquisa-titulo').textContent = lista.titulo;
  caixa.setAttribute('aria-multiselectable', multipla ? 'true' : 'false');
  el('pesquisa-todos').hidden = !multipla;
  el('pesquisa-nenhum').hidden = !multipla;
  filtro.value = '';

  function desenhar() {
    const procura = semAcento(filtro.value.trim());
    vistas = lista.linhas.filter((linha) => !procura || linha.chave.toLowerCase().startsWith(procura)
      || linha.valores.some((v) => semAcento(v).includes(procura)));
    atual = Math.min(atual, Math.max(0, vistas.length - 1));
    caixa.replaceChildren();
    vistas.forEach((linha, i) => {
      const opcao = document.createElement('div');
      opcao.className = 'opcao' + (i === atual ? ' atual' : '');
      opcao.id = 'pesquisa-opcao-' + i;
      opcao.setAttribute('role', 'option');
      opcao.setAttribute('aria-selected', String(multipla ? marcas.has(linha.chave) : i === atual));
      if (multipla) {
        const marca = document.createElement('span');
        marca.className = 'marca';
        marca.setAttribute('aria-hidden', 'true');
        marca.textContent = marcas.has(linha.chave) ? '☑' : '☐';
        opcao.append(marca);
      }
      // The key first, then the other columns that say something.
      const partes = [linha.chave, ...linha.valores.filter((v) => v && v !== linha.chave)];
      partes.forEach((valor, k) => {
        const parte = document.createElement('span');
        parte.className = k === 0 ? 'codigo' : 'nome';
        parte.textContent = valor;
        opcao.append(parte);
      });
      opcao.addEventListener('click', () => {
        atual = i;
        if (multipla) alternar(); else dialogo.close('ok');
      });
      caixa.append(opcao);
    });
    el('pesquisa-vazia').textContent = lista.linhas.length ? '' : lista.vazia;
    if (vistas.length) caixa.setAttribute('aria-activedescendant', 'pesquisa-opcao-' + atual);
    else caixa.removeAttribute('aria-activedescendant');
    const opcaoAtual = el('pesquisa-opcao-' + atual);
    if (opcaoAtual) opcaoAtual.scrollIntoView({ block: 'nearest' });
  }
  function alternar() {
    const linha = vistas[atual];
    if (!linha) return;
    if (marcas.has(linha.chave)) marcas.delete(linha.chave); else marcas.add(linha.chave);
    desenhar();
  }
  function mover(passo) {
    atual = Math.max(0, Math.min(vistas.length - 1, atual + passo));
    desenhar();
  }
  const teclas = (evento) => {
    if (evento.key === 'ArrowDown') { evento.preventDefault(); mover(1); caixa.focus(); }
    else if (evento.key === 'ArrowUp') { evento.preventDefault(); mover(-1); }
    else if (evento.key === ' ' && evento.target === caixa && multipla) { evento.preventDefault(); alternar(); }
    else if (evento.key === 'Enter') { evento.preventDefault(); dialogo.close('ok'); }
  };
  const todos = (marcar) => () => {
    vistas.forEach((linha) => (marcar ? marcas.add(linha.chave) : marcas.delete(linha.chave)));
    desenhar();
  };
  const botaoTodos = todos(true);
  const botaoNenhum = todos(false);
  const cancelar = () => dialogo.close('cancelar');
  filtro.addEventListener('input', desenhar);
  dialogo.addEventListener('keydown', teclas);
  el('pesquisa-todos').addEventListener('click', botaoTodos);
  el('pesquisa-nenhum').addEventListener('click', botaoNenhum);
  el('pesquisa-cancelar').addEventListener('click', cancelar);
  desenhar();
  dialogo.returnValue = '';
  dialogo.showModal();
  filtro.focus();
  return new Promise((resolve) => {
    dialogo.addEventListener('close', () => {
      filtro.removeEventListener('input', desenhar);
      dialogo.removeEventListener('keydown', teclas);
      el('pesquisa-todos').removeEventListener('click', botaoTodos);
      el('pesquisa-nenhum').removeEventListener('click', botaoNenhum);
      el('pesquisa-cancelar').removeEventListener('click', cancelar);
      if (dialogo.returnValue !== 'ok') { resolve(null); return; }
      if (multipla) resolve(lista.linhas.map((l) => l.chave).filter((c) => marcas.has(c)));
      else resolve(vistas[atual] ? [vistas[atual].chave] : null);
    }, { once: true });
  });
}

// The lookups of the screen, each opened from its button, F2 or Alt+Down.
async function pesquisar(qual) {
  const campo = {
    grupo: 'grupo', filial: 'rbtFilialLista', servico: 'rbtListaServ',
    pratoIni: 'prato-ini', pratoFin: 'prato-fin',
  }[qual];
  // Back to the field, unless the person has gone on to another control meanwhile (the dialog's
  // end is announced after the browser has given the focus back).
  const volta = () => {
    const ativo = document.activeElement;
    if (!ativo || ativo === document.body || el('pesquisa').contains(ativo)
        || ativo.classList.contains('pesquisa')) {
      el(campo).focus();
    }
  };
  if (qual === 'grupo') {
    const dados = await tela('grupos');
    const escolhido = dados && await escolherNaLista(dados.lista, false);
    volta();
    if (!escolhido) return;
    el('grupo').value = escolhido[0];
    await tela('grupo', { anterior: estado.anterior.grupo });
  } else if (qual === 'filial' || qual === 'servico') {
    if ((qual === 'filial' ? el('rbtFilialTodas') : el('rbtTodosServ')).checked) return;
    const dados = await tela(qual === 'filial' ? 'filiais' : 'servicos');
    if (!dados) return;
    const atuais = chavesDe(qual === 'filial' ? estado.sel.stFiliais : estado.sel.stServicos);
    const marcados = await escolherNaLista(dados.lista, true, atuais);
    volta();
    if (marcados) await tela(qual === 'filial' ? 'marcarFiliais' : 'marcarServicos', { marcados });
  } else {
    const dados = await tela('pratos', { limite: qual });
    const escolhido = dados && await escolherNaLista(dados.lista, false);
    volta();
    if (!escolhido) return;
    el(campo).value = escolhido[0];
    await tela('prato', { limite: qual, anterior: estado.anterior[qual] });
  }
}

function ligarPesquisas() {
  const abrem = { grupo: 'grupo', rbtFilialLista: 'filial', rbtListaServ: 'servico',
    'prato-ini': 'pratoIni', 'prato-fin': 'pratoFin' };
  for (const [id, qual] of Object.entries(abrem)) {
    el(id).addEventListener('keydown', (evento) => {
      if (evento.key === 'F2' || (evento.altKey && evento.key === 'ArrowDown')) {
        evento.preventDefault();
        pesquisar(qual);
      }
    });
  }
  const botoes = { btpGrupFili: 'grupo', btpFilial: 'filial', btnPesqServ: 'servico',
    btpPratOrig: 'pratoIni', btpPratDest: 'pratoFin' };
  for (const [id, qual] of Object.entries(botoes)) el(id).addEventListener('click', () => pesquisar(qual));
  // Leaving a changed code: its check. Choosing an option: the chain's clean-up.
  el('grupo').addEventListener('change', () => tela('grupo', { anterior: estado.anterior.grupo }));
  el('prato-ini').addEventListener('change', () => tela('prato', { limite: 'pratoIni', anterior: estado.anterior.pratoIni }));
  el('prato-fin').addEventListener('change', () => tela('prato', { limite: 'pratoFin', anterior: estado.anterior.pratoFin }));
  for (const id of ['rbtFilialTodas', 'rbtFilialLista']) el(id).addEventListener('change', () => tela('filialTodas'));
  for (const id of ['rbtTodosServ', 'rbtListaServ']) el(id).addEventListener('change', () => tela('servTodos'));
}

async function carregarDefinicoes() {
  const { status, dados } = await pedir('GET', '/api/definicoes');
  const lista = el('definicao');
  lista.replaceChildren();
  if (status !== 200) { avisar(dados.erro); return; }
  for (const definicao of dados.definicoes || []) {
    const opcao = document.createElement('option');
    opcao.value = definicao.arquivo;
    opcao.textContent = definicao.titulo;
    lista.append(opcao);
  }
}

async function salvar(evento) {
  evento.preventDefault();
  // Every check of a report run, in its order, before the run itself.
  if (!await tela('verificar')) return;
  const consulta = escolha();
  const andamento = el('andamento');
  andamento.textContent = 'Gerando o relatório…';
  el('salvar').disabled = true;
  // Cancelling closes the request: the service ends the run and gives up its place.
  const interromper = new AbortController();
  const cancelar = el('cancelar-relatorio');
  const aoCancelar = () => interromper.abort();
  cancelar.hidden = false;
  cancelar.addEventListener('click', aoCancelar);
  try {
    let resposta;
    try {
      resposta = await fetch('/api/relatorio?' + consulta.toString(), {
        credentials: 'same-origin', signal: interromper.signal,
      });
    } catch (erro) {
      andamento.textContent = interromper.signal.aborted ? 'Relatório cancelado.' : '';
      if (!interromper.signal.aborted) avisar('O serviço não respondeu.');
      return;
    }
    if (resposta.status !== 200) {
      let dados = {};
      try { dados = await resposta.json(); } catch (e) { dados = {}; }
      andamento.textContent = '';
      avisar(dados.erro || 'O relatório não pôde ser gerado.');
      return;
    }
    const arquivo = await resposta.blob();
    const endereco = URL.createObjectURL(arquivo);
    const baixar = document.createElement('a');
    baixar.href = endereco;
    baixar.download = 'pratos-equivalentes.' + consulta.get('formato');
    document.body.append(baixar);
    baixar.click();
    baixar.remove();
    setTimeout(() => URL.revokeObjectURL(endereco), 60000);
    avisar('');
    andamento.textContent = 'Relatório salvo: ' + baixar.download + '.';
  } finally {
    cancelar.hidden = true;
    cancelar.removeEventListener('click', aoCancelar);
    el('salvar').disabled = false;
  }
}

async function carregarTokens() {
  const { status, dados } = await pedir('GET', '/api/tokens');
  if (status === 401) { mostrarEntrada(); return; }
  const corpo = el('tabela-tokens').querySelector('tbody');
  corpo.replaceChildren();
  for (const token of dados.tokens || []) {
    const linha = document.createElement('tr');
    for (const texto of [token.nome, token.criado.replace('T', ' ').replace('Z', ''),
      token.revogado ? 'Revogado' : 'Ativo']) {
      const celula = document.createElement('td');
      celula.textContent = texto;
      linha.append(celula);
    }
    const acao = document.createElement('td');
    if (!token.revogado) {
      const botao = document.createElement('button');
      botao.type = 'button';
      botao.textContent = 'Revogar';
      botao.setAttribute('aria-label', 'Revogar o token ' + token.nome);
      botao.addEventListener('click', async () => {
        const r = await pedir('DELETE', '/api/tokens/' + encodeURIComponent(token.id));
        if (r.status !== 204) { avisar(r.dados.erro); return; }
        avisar('');
        carregarTokens();
      });
      acao.append(botao);
    }
    linha.append(acao);
    corpo.append(linha);
  }
}

async function entrar(evento) {
  evento.preventDefault();
  const operador = el('operador');
  const senha = el('senha');
  if (!operador.value.trim()) { avisar('Informe o operador.', operador); return; }
  if (!senha.value) { avisar('Informe a senha.', senha); return; }
  const { status, dados } = await pedir('POST', '/api/session',
    { operador: operador.value.trim(), senha: senha.value });
  senha.value = '';
  if (status !== 200) { avisar(dados.erro || 'A entrada falhou.', status === 401 ? senha : operador); return; }
  avisar('');
  mostrarPainel(dados);
}

async function sair() {
  await pedir('DELETE', '/api/session');
  avisar('');
  mostrarEntrada();
}

async function criarToken(evento) {
  evento.preventDefault();
  const nome = el('nome-token');
  if (!nome.value.trim()) { avisar('Dê um nome ao token.', nome); return; }
  const { status, dados } = await pedir('POST', '/api/tokens', { nome: nome.value.trim() });
  if (status !== 201) { avisar(dados.erro, nome); return; }
  avisar('');
  nome.value = '';
  el('token-texto').textContent = dados.token;
  el('token-novo').hidden = false;
  carregarTokens();
}

async function iniciar() {
  el('form-entrada').addEventListener('submit', entrar);
  el('form-token').addEventListener('submit', criarToken);
  el('form-relatorio').addEventListener('submit', salvar);
  el('form-relatorio').addEventListener('change', atualizarLink);
  ligarPesquisas();
  el('sair').addEventListener('click', sair);
  const { status, dados } = await pedir('GET', '/api/session');
  if (status === 200) mostrarPainel(dados); else mostrarEntrada();
}

document.addEventListener('DOMContentLoaded', iniciar);
