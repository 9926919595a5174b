# Sources of the host framework's net concern.
