// The page: sign-in, and the operator's API tokens. Every check is the service's; the page
// shows what the service answers.
'use strict';

const estado = { csrf: '' };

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
  carregarTokens();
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
  el('sair').addEventListener('click', sair);
  const { status, dados } = await pedir('GET', '/api/session');
  if (status === 200) mostrarPainel(dados); else mostrarEntrada();
}

document.addEventListener('DOMContentLoaded', iniciar);
