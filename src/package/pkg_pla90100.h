#pragma once

// The package's entry: the host calls IniProc to show the "Relatório de Pratos Equivalentes".
extern "C" {
// Creates the screen once per load of the package and shows it modally. Never throws: a failure
// is reported through the host's error presenter and the cursor reset.
void IniProc();
// Creates the screen once per load (busy cursor while it is made) and shows it modally.
void CriaRelListPraEquiSubsAut();
// True once the instance was created in this load; false again when it is destroyed.
extern bool boIdCriado;
}
