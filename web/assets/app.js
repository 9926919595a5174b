// The page: sign-in, the report's choice (kept in the page's address, so a link reopens it),
// its download, and the operator's API tokens. Every check is the service's; the page shows
// what the service answers.
'use strict';

const estado = { csrf: '', filiais: '', servicos: '' };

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
  carregarDefinicoes().then(() => { preencherDoEndereco(); el('definicao').focus(); });
  carregarTokens();
}

// The choice as the link carries it (the service's /api/relatorio reads the same names).
function escolha() {
  const origens = [['chbPadrao', 'P'], ['chbLocal', 'F'], ['chbPorServico', 'S']]
    .filter(([id]) => el(id).checked).map(([, letra]) => letra).join('');
  const consulta = new URLSearchParams();
  if (el('definicao').value) consulta.set('relatorio', el('definicao').value);
  if (el('grupo').value.trim()) consulta.set('grupo', el('grupo').value.trim());
  consulta.set('filiais', el('rbtFilialTodas').checked ? 'all' : (estado.filiais || ''));
  consulta.set('servicos', el('rbtTodosServ').checked ? 'all' : (estado.servicos || ''));
  consulta.set('de', el('prato-ini').value.trim());
  consulta.set('ate', el('prato-fin').value.trim());
  consulta.set('origens', origens);
  consulta.set('formato', el('formato').value);
  return consulta;
}

function mostrarEscolhidos() {
  el('filiais-escolhidas').textContent = !el('rbtFilialTodas').checked && estado.filiais
    ? 'Filiais escolhidas: ' + estado.filiais.split(',').join(', ') : '';
  el('servicos-escolhidos').textContent = !el('rbtTodosServ').checked && estado.servicos
    ? 'Serviços escolhidos: ' + estado.servicos.split(',').join(', ') : '';
}

function atualizarLink() {
  const endereco = '/?' + escolha().toString();
  history.replaceState(null, '', endereco);
  const link = el('link-escolha');
  link.href = endereco;
  link.textContent = location.origin + endereco;
  mostrarEscolhidos();
}

function preencherDoEndereco() {
  const dados = new URLSearchParams(location.search);
  const valor = (nome) => dados.get(nome);
  if (valor('relatorio') !== null) el('definicao').value = valor('relatorio');
  if (valor('grupo') !== null) el('grupo').value = valor('grupo');
  const filiais = valor('filiais');
  if (filiais !== null) {
    const todas = filiais.toLowerCase() === 'all';
    el(todas ? 'rbtFilialTodas' : 'rbtFilialLista').checked = true;
    estado.filiais = todas ? '' : filiais;
  }
  const servicos = valor('servicos');
  if (servicos !== null) {
    const todos = servicos.toLowerCase() === 'all';
    el(todos ? 'rbtTodosServ' : 'rbtListaServ').checked = true;
    estado.servicos = todos ? '' : servicos;
  }
  if (valor('de') !== null) el('prato-ini').value = valor('de');
  if (valor('ate') !== null) el('prato-fin').value = valor('ate');
  const origens = valor('origens');
  if (origens !== null) {
    el('chbPadrao').checked = origens.includes('P');
    el('chbLocal').checked = origens.includes('F');
    el('chbPorServico').checked = origens.includes('S');
  }
  if (valor('formato') !== null) el('formato').value = valor('formato');
  atualizarLink();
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
  const consulta = escolha();
  const andamento = el('andamento');
  andamento.textContent = 'Gerando o relatório…';
  el('salvar').disabled = true;
  try {
    const resposta = await fetch('/api/relatorio?' + consulta.toString(), {
      credentials: 'same-origin',
    });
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
  el('form-relatorio').addEventListener('input', atualizarLink);
  el('form-relatorio').addEventListener('change', atualizarLink);
  el('sair').addEventListener('click', sair);
  const { status, dados } = await pedir('GET', '/api/session');
  if (status === 200) mostrarPainel(dados); else mostrarEntrada();
}

document.addEventListener('DOMContentLoaded', iniciar);
