-- Dishes: the code, the name and the owner ("P" for every branch, else the branch code).
-- A code may belong to several owners, one row each.
CREATE TABLE PRATO (
    CDPRATO VARCHAR(15) NOT NULL,
    NMPRATO VARCHAR(40) NOT NULL,
    CDFILAUXPRAT VARCHAR(4) NOT NULL,
    PRIMARY KEY (CDPRATO, CDFILAUXPRAT)
);

-- What the dish statements of the other dialects call: INSTR(text, part), CHARINDEX(part, text)
-- and PARAM(value), a one-row table source whose column PARAM holds the value.
CREATE OR REPLACE FUNCTION instr(text, text) RETURNS integer
    AS 'SELECT strpos($1, $2)' LANGUAGE sql IMMUTABLE;
CREATE OR REPLACE FUNCTION charindex(text, text) RETURNS integer
    AS 'SELECT strpos($2, $1)' LANGUAGE sql IMMUTABLE;
CREATE OR REPLACE FUNCTION param(v text) RETURNS TABLE(param text)
    AS 'SELECT v' LANGUAGE sql IMMUTABLE;
