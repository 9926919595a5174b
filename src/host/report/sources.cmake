# Sources of the host framework's report concern.
