-- Equivalent dishes: a main dish (CDPRATO) may be replaced automatically by another (CDPRATOEQUI).
-- IDORIGEM says where the equivalence was registered: 'P' standard (no branch, no service),
-- 'F' for one branch (CDFILIAL), 'S' for one service of a branch (CDFILIAL and CDSERVFILI).
CREATE TABLE PRATOEQUI (
    CDPRATO VARCHAR(15) NOT NULL,
    CDPRATOEQUI VARCHAR(15) NOT NULL,
    IDORIGEM CHAR(1) NOT NULL,
    CDFILIAL VARCHAR(4),
    CDSERVFILI VARCHAR(3),
    CONSTRAINT CK_PRATOEQUI_ORIGEM CHECK (
           (IDORIGEM = 'P' AND CDFILIAL IS NULL AND CDSERVFILI IS NULL)
        OR (IDORIGEM = 'F' AND CDFILIAL IS NOT NULL AND CDSERVFILI IS NULL)
        OR (IDORIGEM = 'S' AND CDFILIAL IS NOT NULL AND CDSERVFILI IS NOT NULL))
);

-- One row per dish, origin, branch, service and equivalent. A unique index lets several nulls
-- through, so the key is one expression; "/" never occurs in a code.
CREATE UNIQUE INDEX PRATOEQUI_ORIGEM ON PRATOEQUI COMPUTED BY (
    CDPRATO || '/' || IDORIGEM || '/' || COALESCE(CDFILIAL, '') || '/' ||
    COALESCE(CDSERVFILI, '') || '/' || CDPRATOEQUI);

-- The report reads a range of main dishes.
CREATE INDEX PRATOEQUI_PRATO ON PRATOEQUI (CDPRATO);
