# Sources of the host framework's report concern: the base report screen and its report engine.
target_sources(pla90100host PRIVATE
    report/dadosgerrel.cpp report/dadosgerrel.h
    report/reportdefinition.cpp report/reportdefinition.h
    report/reportdialog.cpp
    report/reportdata.cpp report/reportdata.h
    report/reporttext.cpp report/reporttext.h
    report/shapecache.cpp report/shapecache.h
    report/pagemodel.cpp report/pagemodel.h
    report/pdfwriter.cpp report/pdfwriter.h
    report/rowwriter.cpp report/rowwriter.h report/bytewriter.h
    report/csvwriter.cpp report/csvwriter.h
    report/htmlwriter.cpp report/htmlwriter.h
    report/workbookwriter.cpp report/workbookwriter.h
    report/threadedwriter.cpp report/threadedwriter.h
    report/reportlayout.h
    report/reportpresenter.cpp report/reportpresenter.h
    report/reportpreview.cpp report/reportpreview.h)
target_compile_definitions(pla90100host PRIVATE PLA90100_SOURCE_DATA_DIR="${PROJECT_SOURCE_DIR}")
