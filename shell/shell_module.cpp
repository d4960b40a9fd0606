// Static library of the client's application shell.
