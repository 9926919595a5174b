# Sources of the host framework's db concern: the multi-dialect query and the database module.
target_sources(pla90100host PRIVATE
    db/adoibquery.cpp db/adoibquery.h
    db/dbgeral.cpp db/dbgeral.h
    db/querydataset.h)
