<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="pt_BR">
  <context>
    <name>ServerText</name>
    <message>
      <source>deleted %1 selection lists older than %2 hours</source>
      <translation>apagadas %1 listas de seleção com mais de %2 horas</translation>
    </message>
    <message>
      <source>cannot delete old selection lists: %1</source>
      <translation>não foi possível apagar listas de seleção antigas: %1</translation>
    </message>
    <message>
      <source>listening on %1 needs a shared secret: --secret-file or PLA90100_SERVER_SECRET</source>
      <translation>escutar em %1 exige um segredo compartilhado: --secret-file ou PLA90100_SERVER_SECRET</translation>
    </message>
    <message>
      <source>cannot prepare the database: %1</source>
      <translation>não foi possível preparar o banco de dados: %1</translation>
    </message>
    <message>
      <source>cannot listen on %1:%2: %3</source>
      <translation>não foi possível escutar em %1:%2: %3</translation>
    </message>
    <message>
      <source>stopped</source>
      <translation>parado</translation>
    </message>
    <message>
      <source>pla90100-server: %1 (see --help)</source>
      <translation>pla90100-server: %1 (veja --help)</translation>
    </message>
    <message>
      <source>the database address must start with %1</source>
      <translation>o endereço do banco de dados deve começar com %1</translation>
    </message>
    <message>
      <source>the %1 address names no file</source>
      <translation>o endereço %1 não nomeia um arquivo</translation>
    </message>
    <message>
      <source>the database address must not hold a password; give --database-password-file or set PLA90100_SERVER_DB_PASSWORD</source>
      <translation>o endereço do banco de dados não pode conter senha; use --database-password-file ou defina PLA90100_SERVER_DB_PASSWORD</translation>
    </message>
    <message>
      <source>the %1 address is not of the form %2user@host:port/%3</source>
      <translation>o endereço %1 não tem a forma %2usuário@máquina:porta/%3</translation>
    </message>
    <message>
      <source>Address to listen on (default 127.0.0.1:%1). Any address other than loopback needs PLA90100_SERVER_SECRET.</source>
      <translation>Endereço de escuta (padrão 127.0.0.1:%1). Qualquer endereço que não seja o local (loopback) exige PLA90100_SERVER_SECRET.</translation>
    </message>
    <message>
      <source>sqlite:FILE (default sqlite:pla90100.sqlite), postgresql://user@host:port/db or firebird://user@host:port/path; the password comes from PLA90100_SERVER_DB_PASSWORD.</source>
      <translation>sqlite:ARQUIVO (padrão sqlite:pla90100.sqlite), postgresql://usuário@máquina:porta/banco ou firebird://usuário@máquina:porta/caminho; a senha vem de PLA90100_SERVER_DB_PASSWORD.</translation>
    </message>
    <message>
      <source>Add the demo rows when the database is empty.</source>
      <translation>Inclui as linhas de demonstração quando o banco de dados está vazio.</translation>
    </message>
    <message>
      <source>Delete selection lists older than HOURS (default 24).</source>
      <translation>Apaga as listas de seleção com mais de HORAS (padrão 24).</translation>
    </message>
    <message>
      <source>Threads answering requests, each with its own database connection (default 0: one per core).</source>
      <translation>Linhas de execução que atendem os pedidos, cada uma com sua conexão ao banco de dados (padrão 0: uma por núcleo).</translation>
    </message>
    <message>
      <source>Most connections at once (default %1); one more gets an error line and is closed.</source>
      <translation>Máximo de conexões simultâneas (padrão %1); a seguinte recebe uma linha de erro e é fechada.</translation>
    </message>
    <message>
      <source>Close a connection that sends nothing for SECONDS (default %1; 0 never).</source>
      <translation>Fecha uma conexão que nada envia por SEGUNDOS (padrão %1; 0 nunca).</translation>
    </message>
    <message>
      <source>MiB held for unfinished request lines and unsent answers of all connections together (default %1).</source>
      <translation>MiB reservados para linhas de pedido incompletas e respostas não enviadas de todas as conexões juntas (padrão %1).</translation>
    </message>
    <message>
      <source>Requests answered for one connection before the others get a turn (default %1).</source>
      <translation>Pedidos atendidos de uma conexão antes que as outras tenham sua vez (padrão %1).</translation>
    </message>
    <message>
      <source>Milliseconds a statement waits for a lock another connection holds before its call fails (default %1; keep it under the clients' call timeout).</source>
      <translation>Milissegundos que uma instrução espera por um bloqueio de outra conexão antes que sua chamada falhe (padrão %1; mantenha-o abaixo do tempo limite de chamada dos clientes).</translation>
    </message>
    <message>
      <source>PEM certificate (chain) of the server: every connection then speaks TLS 1.2 or later.</source>
      <translation>Certificado PEM (cadeia) do servidor: toda conexão passa a usar TLS 1.2 ou posterior.</translation>
    </message>
    <message>
      <source>PEM private key of --tls-cert.</source>
      <translation>Chave privada PEM de --tls-cert.</translation>
    </message>
    <message>
      <source>Listen off loopback without TLS (the secret and the data then travel in the clear).</source>
      <translation>Escuta fora do endereço local sem TLS (o segredo e os dados trafegam então às claras).</translation>
    </message>
    <message>
      <source>Make the SQLite file when it does not exist (without it a missing file is an error).</source>
      <translation>Cria o arquivo SQLite quando ele não existe (sem isso um arquivo ausente é um erro).</translation>
    </message>
    <message>
      <source>Settings file: lines "option = value" of the long options below (a flag is "option = true"); the command line wins over it.</source>
      <translation>Arquivo de configuração: linhas "opção = valor" das opções longas abaixo (um indicador é "opção = true"); a linha de comando prevalece sobre ele.</translation>
    </message>
    <message>
      <source>File holding the shared secret (else PLA90100_SERVER_SECRET); neither its group nor others may read it.</source>
      <translation>Arquivo com o segredo compartilhado (senão PLA90100_SERVER_SECRET); nem o seu grupo nem outros podem lê-lo.</translation>
    </message>
    <message>
      <source>File holding the database password (else PLA90100_SERVER_DB_PASSWORD); neither its group nor others may read it.</source>
      <translation>Arquivo com a senha do banco de dados (senão PLA90100_SERVER_DB_PASSWORD); nem o seu grupo nem outros podem lê-lo.</translation>
    </message>
    <message>
      <source>Comma-separated addresses of load balancers whose connections start with a PROXY protocol v2 header naming the client.</source>
      <translation>Endereços, separados por vírgulas, dos balanceadores de carga cujas conexões começam com um cabeçalho do protocolo PROXY v2 que nomeia o cliente.</translation>
    </message>
    <message>
      <source>Show the options and exit.</source>
      <translation>Mostra as opções e sai.</translation>
    </message>
    <message>
      <source>Show the program's version and exit.</source>
      <translation>Mostra a versão do programa e sai.</translation>
    </message>
    <message>
      <source>cannot read the settings file %1: %2</source>
      <translation>não foi possível ler o arquivo de configuração %1: %2</translation>
    </message>
    <message>
      <source>%1:%2: not of the form "option = value"</source>
      <translation>%1:%2: não tem a forma "opção = valor"</translation>
    </message>
    <message>
      <source>%1:%2: %3 takes true or false</source>
      <translation>%1:%2: %3 aceita true ou false</translation>
    </message>
    <message>
      <source>%1:%2: unknown setting %3</source>
      <translation>%1:%2: configuração desconhecida %3</translation>
    </message>
    <message>
      <source>cannot read %1: %2</source>
      <translation>não foi possível ler %1: %2</translation>
    </message>
    <message>
      <source>%1 is not a regular file</source>
      <translation>%1 não é um arquivo comum</translation>
    </message>
    <message>
      <source>%1 may be read by its group or by others (mode %2); make it mode 0600 or 0400, owned by the server's user</source>
      <translation>%1 pode ser lido pelo seu grupo ou por outros (modo %2); deixe-o com modo 0600 ou 0400, do usuário do servidor</translation>
    </message>
    <message>
      <source>%1 must hold one line, the secret</source>
      <translation>%1 deve conter uma linha, o segredo</translation>
    </message>
    <message>
      <source>Application server of the module %1.</source>
      <translation>Servidor de aplicação do módulo %1.</translation>
    </message>
    <message>
      <source>unexpected argument %1</source>
      <translation>argumento inesperado %1</translation>
    </message>
    <message>
      <source>--list-max-age takes a number of hours, 0 or more</source>
      <translation>--list-max-age aceita um número de horas, 0 ou mais</translation>
    </message>
    <message>
      <source>--%1 takes a whole number, %2 or more</source>
      <translation>--%1 aceita um número inteiro, %2 ou mais</translation>
    </message>
    <message>
      <source>--tls-cert and --tls-key go together</source>
      <translation>--tls-cert e --tls-key andam juntos</translation>
    </message>
    <message>
      <source>--proxy-from takes IP addresses separated by commas, not %1</source>
      <translation>--proxy-from aceita endereços IP separados por vírgulas, não %1</translation>
    </message>
    <message>
      <source>listening on %1 needs --tls-cert and --tls-key (or --plaintext on purpose)</source>
      <translation>escutar em %1 exige --tls-cert e --tls-key (ou --plaintext de propósito)</translation>
    </message>
    <message>
      <source>deleted selection list %1 of operator '%2' for %3</source>
      <translation>apagada a lista de seleção %1 do operador '%2' a pedido de %3</translation>
    </message>
    <message>
      <source>cannot accept more connections: %1 - accepting paused until a connection closes</source>
      <translation>não é possível aceitar mais conexões: %1 - aceitação suspensa até que uma conexão se feche</translation>
    </message>
    <message>
      <source>the database connection was lost: %1 - opening it again</source>
      <translation>a conexão com o banco de dados foi perdida: %1 - abrindo-a de novo</translation>
    </message>
    <message>
      <source>- %1, connection closed</source>
      <translation>- %1, conexão fechada</translation>
    </message>
    <message>
      <source>closed before its PROXY protocol v2 header</source>
      <translation>fechada antes do seu cabeçalho do protocolo PROXY v2</translation>
    </message>
    <message>
      <source>no PROXY protocol v2 header</source>
      <translation>sem cabeçalho do protocolo PROXY v2</translation>
    </message>
    <message>
      <source>no PROXY protocol v2 header within %1 s</source>
      <translation>sem cabeçalho do protocolo PROXY v2 em %1 s</translation>
    </message>
    <message>
      <source>TLS handshake failed: %1</source>
      <translation>a negociação TLS falhou: %1</translation>
    </message>
    <message>
      <source>- refused %1, connection closed: %2</source>
      <translation>- recusada %1, conexão fechada: %2</translation>
    </message>
    <message>
      <source>- idle, connection closed</source>
      <translation>- ociosa, conexão fechada</translation>
    </message>
    <message>
      <source>the settings, the database %1 and the certificate are in order</source>
      <translation>a configuração, o banco de dados %1 e o certificado estão em ordem</translation>
    </message>
    <message>
      <source>the database address may carry only %1, each with a plain value; not %2</source>
      <translation>o endereço do banco de dados só pode trazer %1, cada um com um valor simples; não %2</translation>
    </message>
    <message>
      <source>Check the settings, the database (reached and its tables made) and the certificate, say so and exit without serving.</source>
      <translation>Verifica a configuração, o banco de dados (alcançado e com suas tabelas criadas) e o certificado, informa e sai sem atender.</translation>
    </message>
    <message>
      <source>the database driver %1 is not available</source>
      <translation>o driver de banco de dados %1 não está disponível</translation>
    </message>
    <message>
      <source>the %1 file %2 does not exist (--create makes it)</source>
      <translation>o arquivo %1 %2 não existe (--create o cria)</translation>
    </message>
    <message>
      <source>cannot open the database %1: %2</source>
      <translation>não foi possível abrir o banco de dados %1: %2</translation>
    </message>
    <message>
      <source>cannot start TLS: %1</source>
      <translation>não foi possível iniciar o TLS: %1</translation>
    </message>
    <message>
      <source>- a TLS handshake on the plaintext port, connection closed</source>
      <translation>- uma negociação TLS na porta sem TLS, conexão fechada</translation>
    </message>
    <message>
      <source>- %1 KiB of answers not taken, past its share of the memory budget (%2 KiB): connection closed</source>
      <translation>- %1 KiB de respostas não recebidas, além da sua parte da memória reservada (%2 KiB): conexão fechada</translation>
    </message>
    <message>
      <source>- TLS handshake not finished within %1 s, connection closed</source>
      <translation>- negociação TLS não concluída em %1 s, conexão fechada</translation>
    </message>
    <message>
      <source>stopping: %1 connections had answered nothing more for the grace time (answers their clients did not take); closed</source>
      <translation>parando: %1 conexões não tiveram mais nada respondido no tempo de tolerância (respostas que seus clientes não receberam); fechadas</translation>
    </message>
    <message>
      <source>stopping: no new connections; answering what %1 connections have sent</source>
      <translation>parando: nenhuma conexão nova; respondendo o que %1 conexões enviaram</translation>
    </message>
  </context>
  <context>
    <name>TlsFiles</name>
    <message>
      <source>TLS is not available: Qt has no TLS backend here</source>
      <translation>TLS não está disponível: o Qt não tem aqui um suporte de TLS</translation>
    </message>
    <message>
      <source>cannot read a PEM certificate from %1</source>
      <translation>não foi possível ler um certificado PEM de %1</translation>
    </message>
    <message>
      <source>cannot read the key %1: %2</source>
      <translation>não foi possível ler a chave %1: %2</translation>
    </message>
    <message>
      <source>cannot read a PEM private key (RSA or EC, not encrypted) from %1</source>
      <translation>não foi possível ler uma chave privada PEM (RSA ou EC, não cifrada) de %1</translation>
    </message>
    <message>
      <source>SIGHUP: no TLS certificate to read again</source>
      <translation>SIGHUP: não há certificado TLS para ler de novo</translation>
    </message>
    <message>
      <source>SIGHUP: kept the TLS certificate in use: %1</source>
      <translation>SIGHUP: mantido o certificado TLS em uso: %1</translation>
    </message>
    <message>
      <source>SIGHUP: read the TLS certificate %1 (%2, valid until %3) and the key %4 again</source>
      <translation>SIGHUP: lidos de novo o certificado TLS %1 (%2, válido até %3) e a chave %4</translation>
    </message>
  </context>
  <context>
    <name>ListenAddress</name>
    <message>
      <source>the listen address must be HOST:PORT</source>
      <translation>o endereço de escuta deve ser MÁQUINA:PORTA</translation>
    </message>
    <message>
      <source>the listen port must be a number from 0 to 65535</source>
      <translation>a porta de escuta deve ser um número de 0 a 65535</translation>
    </message>
    <message>
      <source>cannot resolve the listen host %1</source>
      <translation>não foi possível resolver a máquina de escuta %1</translation>
    </message>
  </context>
</TS>