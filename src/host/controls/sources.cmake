# Sources of the host framework's controls concern: toolkit controls, search and lookup lists.
target_sources(pla90100host PRIVATE
    controls/btnpesquisa.cpp controls/btnpesquisa.h
    controls/checks.cpp controls/checks.h
    controls/datasetmodel.cpp controls/datasetmodel.h
    controls/editmask.cpp controls/editmask.h
    controls/edits.cpp controls/edits.h
    controls/eventrelay.cpp controls/eventrelay.h
    controls/glyphs.cpp controls/glyphs.h
    controls/listdialog.cpp controls/listdialog.h
    controls/pesqlista.cpp controls/pesqlista.h
    controls/searchlist.cpp controls/searchlist.h)
