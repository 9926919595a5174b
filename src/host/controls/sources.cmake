# Sources of the host framework's controls concern.
