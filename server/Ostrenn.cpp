// Ostrenn: its parts are added by the subsystems that build on it.
