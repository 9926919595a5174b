-- The operators of the web front end, their sessions and API tokens, and the failed sign-ins
-- that bound guessing. Several web processes share these rows. For a fresh database: like the
-- other scripts of this folder this one runs once.
-- A password is kept only as its Argon2id hash (encoded with its parameters and salt).
CREATE TABLE OPERADORWEB (
    CDOPERADOR VARCHAR(20) NOT NULL,
    DSHASHSENHA VARCHAR(255) NOT NULL,
    IDATIVO CHAR(1) NOT NULL,
    CONSTRAINT PK_OPERADORWEB PRIMARY KEY (CDOPERADOR)
);

-- A session is found by the SHA-256 of its cookie, so the rows alone sign nobody in. Times are
-- seconds since 1970 (UTC) from the web process's clock. The foreign key indexes the operator.
CREATE TABLE SESSAOWEB (
    CDSESSAO VARCHAR(64) NOT NULL,
    CDOPERADOR VARCHAR(20) NOT NULL,
    CDCSRF VARCHAR(64) NOT NULL,
    NRCRIADA BIGINT NOT NULL,
    NRUSADA BIGINT NOT NULL,
    CONSTRAINT PK_SESSAOWEB PRIMARY KEY (CDSESSAO),
    CONSTRAINT FK_SESSAOWEB_OPERADOR FOREIGN KEY (CDOPERADOR) REFERENCES OPERADORWEB (CDOPERADOR)
);

-- An API token is found by the SHA-256 of its text; CDTOKEN names it in lists and revocations.
CREATE TABLE TOKENWEB (
    CDTOKEN VARCHAR(16) NOT NULL,
    DSHASHTOKEN VARCHAR(64) NOT NULL,
    CDOPERADOR VARCHAR(20) NOT NULL,
    NMTOKEN VARCHAR(60) NOT NULL,
    NRCRIADO BIGINT NOT NULL,
    IDREVOGADO CHAR(1) NOT NULL,
    CONSTRAINT PK_TOKENWEB PRIMARY KEY (CDTOKEN),
    CONSTRAINT UQ_TOKENWEB_HASH UNIQUE (DSHASHTOKEN),
    CONSTRAINT FK_TOKENWEB_OPERADOR FOREIGN KEY (CDOPERADOR) REFERENCES OPERADORWEB (CDOPERADOR)
);

-- One row per failed sign-in and key ("conta:NAME", "endereco:ADDRESS").
CREATE TABLE FALHAENTRADAWEB (
    CDCHAVE VARCHAR(200) NOT NULL,
    NRMOMENTO BIGINT NOT NULL
);

CREATE INDEX FALHAENTRADAWEB_CHAVE ON FALHAENTRADAWEB (CDCHAVE, NRMOMENTO);
