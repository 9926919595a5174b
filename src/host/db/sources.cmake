# Sources of the host framework's db concern.
