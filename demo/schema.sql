-- The demo's central database: the customers the shops send, the articles sent to
-- them, and the stock counted in the warehouse.
CREATE TABLE clientes (
  codigo char(6) PRIMARY KEY,
  nombre char(24) NOT NULL,
  ciudad char(14)
);

CREATE TABLE articulos (
  codigo char(6) PRIMARY KEY,
  descripcion char(28) NOT NULL,
  precio numeric(8,2) NOT NULL
);

CREATE TABLE existencias (
  articulo char(6) PRIMARY KEY,
  cantidad integer NOT NULL
);

INSERT INTO articulos VALUES
  ('A00001', 'Aceite de oliva 1 l', 6.45),
  ('A00002', 'Arroz bomba 1 kg', 3.10),
  ('A00003', 'Café molido 250 g', 2.85),
  ('A00004', 'Galletas María 800 g', 1.99),
  ('A00005', 'Leche entera 1 l', 0.95),
  ('A00006', 'Turrón de Jijona 300 g', 4.75);
