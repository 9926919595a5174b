<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>ServerText</name>
    <message>
        <source>TLS is not available: Qt has no TLS backend here</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot read a PEM certificate from %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot read the key %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot read a PEM private key (RSA or EC, not encrypted) from %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>deleted %1 selection lists older than %2 hours</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot delete old selection lists: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>listening on %1 needs a shared secret: --secret-file or PLA90100_SERVER_SECRET</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot prepare the database: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot listen on %1:%2: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pla90100-server: %1 (see --help)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the database address must start with %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the %1 address names no file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the database address must not hold a password; give --database-password-file or set PLA90100_SERVER_DB_PASSWORD</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the %1 address is not of the form %2user@host:port/%3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the listen address must be HOST:PORT</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the listen port must be a number from 0 to 65535</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot resolve the listen host %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address to listen on (default 127.0.0.1:%1). Any address other than loopback needs PLA90100_SERVER_SECRET.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>sqlite:FILE (default sqlite:pla90100.sqlite), postgresql://user@host:port/db or firebird://user@host:port/path; the password comes from PLA90100_SERVER_DB_PASSWORD.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add the demo rows when the database is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete selection lists older than HOURS (default 24).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Threads answering requests, each with its own database connection (default 0: one per core).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Most connections at once (default %1); one more gets an error line and is closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close a connection that sends nothing for SECONDS (default %1; 0 never).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MiB held for unfinished request lines and unsent answers of all connections together (default %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Requests answered for one connection before the others get a turn (default %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PEM certificate (chain) of the server: every connection then speaks TLS 1.2 or later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PEM private key of --tls-cert.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Listen off loopback without TLS (the secret and the data then travel in the clear).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Make the SQLite file when it does not exist (without it a missing file is an error).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings file: lines &quot;option = value&quot; of the long options below (a flag is &quot;option = true&quot;); the command line wins over it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File holding the shared secret (else PLA90100_SERVER_SECRET); neither its group nor others may read it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File holding the database password (else PLA90100_SERVER_DB_PASSWORD); neither its group nor others may read it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Comma-separated addresses of load balancers whose connections start with a PROXY protocol v2 header naming the client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the options and exit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the program&apos;s version and exit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot read the settings file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1:%2: not of the form &quot;option = value&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1:%2: %3 takes true or false</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1:%2: unknown setting %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a regular file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 may be read by its group or by others (mode %2); make it mode 0600 or 0400, owned by the server&apos;s user</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 must hold one line, the secret</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application server of the module %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unexpected argument %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--list-max-age takes a number of hours, 0 or more</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--%1 takes a whole number, %2 or more</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--tls-cert and --tls-key go together</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--proxy-from takes IP addresses separated by commas, not %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>listening on %1 needs --tls-cert and --tls-key (or --plaintext on purpose)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
