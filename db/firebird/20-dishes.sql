-- Dishes: the code, the name and the owner ("P" for every branch, else the branch code).
-- A code may belong to several owners, one row each.
CREATE TABLE PRATO (
    CDPRATO VARCHAR(15) NOT NULL,
    NMPRATO VARCHAR(40) NOT NULL,
    CDFILAUXPRAT VARCHAR(4) NOT NULL,
    CONSTRAINT PK_PRATO PRIMARY KEY (CDPRATO, CDFILAUXPRAT)
);

-- PARAM(value): a one-row table source whose column PARAM holds the value, so a statement can
-- name a parameter as a column.
-- block
CREATE OR ALTER PROCEDURE PARAM (V VARCHAR(4000))
RETURNS (PARAM VARCHAR(4000))
AS
BEGIN
    PARAM = V;
    SUSPEND;
END
-- end block

-- INSTR(text, part): where part starts inside text, 1-based; 0 when it does not occur.
-- block
CREATE OR ALTER FUNCTION INSTR (FULLTEXT VARCHAR(4000), PART VARCHAR(4000))
RETURNS INTEGER
AS
BEGIN
    RETURN POSITION(PART IN FULLTEXT);
END
-- end block
