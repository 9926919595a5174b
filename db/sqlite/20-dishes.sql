-- Dishes: the code, the name and the owner ("P" for every branch, else the branch code).
-- A code may belong to several owners, one row each.
CREATE TABLE PRATO (
    CDPRATO VARCHAR(15) NOT NULL,
    NMPRATO VARCHAR(40) NOT NULL,
    CDFILAUXPRAT VARCHAR(4) NOT NULL,
    PRIMARY KEY (CDPRATO, CDFILAUXPRAT)
);
-- SQLite has INSTR built in; CHARINDEX is registered by the host's database module.
