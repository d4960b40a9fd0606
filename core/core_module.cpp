// Static library of the client's core services.
