# Sources of the host framework's core: environment, utilities, catalogue, presenters, data layer.
target_sources(pla90100host PRIVATE
    core/busy.cpp core/busy.h
    core/cursor.cpp core/cursor.h
    core/dataset.cpp core/dataset.h
    core/dispatch.cpp core/dispatch.h
    core/env.cpp core/env.h
    core/errors.cpp core/errors.h
    core/fonts.cpp core/fonts.h
    core/defaultpresenters.h
    core/hostcontext.cpp core/hostcontext.h
    core/messages.cpp core/messages.h
    core/presenters.cpp core/presenters.h
    core/translations.cpp core/translations.h
    core/utilities.cpp core/utilities.h)
