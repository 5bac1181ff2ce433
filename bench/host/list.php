<?php
// The list page as a PHP user would write it: fifty vehicles after ?start=N from PostgreSQL
// into a DOM document /document/Vehicles/Vehicle/<COLUMN>, rendered by the bench application's
// style sheet. nginx passes the connection string (LIST_PG) and the style sheet (LIST_XSL).
$db = pg_pconnect($_SERVER['LIST_PG']);
$start = isset($_GET['start']) ? (int)$_GET['start'] : 0;
$rows = pg_query_params($db,
    'SELECT id, make, model, version, price, km, first_reg FROM vehicles WHERE id > $1 ' .
    'ORDER BY id LIMIT 50', [$start]);

$doc = new DOMDocument('1.0');
$vehicles = $doc->appendChild($doc->createElement('document'))
    ->appendChild($doc->createElement('Vehicles'));
while ($row = pg_fetch_assoc($rows)) {
    $vehicle = $vehicles->appendChild($doc->createElement('Vehicle'));
    foreach ($row as $name => $value) {
        $vehicle->appendChild($doc->createElement(strtoupper($name)))
            ->appendChild($doc->createTextNode($value));
    }
}

$xsl = new DOMDocument();
$xsl->load($_SERVER['LIST_XSL']);
$processor = new XSLTProcessor();
$processor->importStylesheet($xsl);
header('Content-Type: text/html; charset=UTF-8');
// The same answer as XMLServer's, which drops the charset META element of the HTML output.
echo str_replace('<meta http-equiv="Content-Type" content="text/html; charset=UTF-8">', '',
    $processor->transformToXML($doc));
