-- Equivalent dishes: a main dish (CDPRATO) may be replaced automatically by another (CDPRATOEQUI).
-- IDORIGEM says where the equivalence was registered: 'P' standard (no branch, no service),
-- 'F' for one branch (CDFILIAL), 'S' for one service of a branch (CDFILIAL and CDSERVFILI).
CREATE TABLE IF NOT EXISTS PRATOEQUI (
    CDPRATO VARCHAR(15) NOT NULL,
    CDPRATOEQUI VARCHAR(15) NOT NULL,
    IDORIGEM CHAR(1) NOT NULL,
    CDFILIAL VARCHAR(4),
    CDSERVFILI VARCHAR(3),
    CHECK ((IDORIGEM = 'P' AND CDFILIAL IS NULL AND CDSERVFILI IS NULL)
        OR (IDORIGEM = 'F' AND CDFILIAL IS NOT NULL AND CDSERVFILI IS NULL)
        OR (IDORIGEM = 'S' AND CDFILIAL IS NOT NULL AND CDSERVFILI IS NOT NULL))
);

CREATE UNIQUE INDEX IF NOT EXISTS PRATOEQUI_ORIGEM
    ON PRATOEQUI (CDPRATO, IDORIGEM, COALESCE(CDFILIAL, ''), COALESCE(CDSERVFILI, ''), CDPRATOEQUI);

-- What the report's Oracle text calls: Oracle's one-argument TO_CHAR of a text or a whole number
-- (PostgreSQL's own TO_CHAR takes a format too). A parameter of unknown type takes the text form.
CREATE OR REPLACE FUNCTION to_char(text) RETURNS text
    AS 'SELECT $1' LANGUAGE sql IMMUTABLE;
CREATE OR REPLACE FUNCTION to_char(bigint) RETURNS text
    AS 'SELECT $1::text' LANGUAGE sql IMMUTABLE;
