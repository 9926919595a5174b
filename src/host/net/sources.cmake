# Sources of the host framework's net concern: the application-server connection, its transport,
# client datasets and the check of remote results.
target_sources(pla90100host PRIVATE
    net/checkresult.cpp net/checkresult.h
    net/clientdataset.cpp net/clientdataset.h
    net/connector.h
    net/netconnection.cpp net/netconnection.h
    net/socketconnector.cpp)
